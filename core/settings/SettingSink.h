#pragma once
#include "core/link/CommandSet.h"

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <type_traits>
#include <variant>

// A numbered-setting value: whole numbers and flags go to the board as a 32-bit
// signed integer, decimals as a 32-bit float.
using SyncValue = std::variant<qint32, double>;

// Where `Settings::sync_settings` sends the numbered settings (the board's command 130).
class SettingSink {
public:
    virtual ~SettingSink() = default;
    virtual void modifySetting(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue) = 0;
};

// Command 130's type byte and payload: number (u8), axis (u8), then the value as
// i32 or f32, little-endian.
QByteArray modifySettingTxData(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue);

// Frames each setting and hands the frame on, as the command set would.
class FrameSettingSink : public SettingSink {
public:
    explicit FrameSettingSink(FrameSink sink);
    void modifySetting(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue) override;

private:
    FrameSink m_sink;
};

// Forwards to any object with `modifySetting(number, axis, value)` taking an integer
// and a double: in the program the machine gate's door. Never the command set itself:
// settings reach the board only through the gate.
template <class Comm>
    requires(!std::is_base_of_v<CommandSet, Comm>)
class CommSettingSink : public SettingSink {
public:
    explicit CommSettingSink(Comm *gate) : m_gate(gate) {}
    void modifySetting(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue) override
    {
        std::visit([&](auto value) { m_gate->modifySetting(settingNum, targetAxis, value); }, settingValue);
    }

private:
    Comm *m_gate;
};
