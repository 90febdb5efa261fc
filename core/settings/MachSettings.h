#pragma once
#include <QString>
#include <QStringView>
#include <optional>

// The machine and preference keys of the main store. A member's name is its stored key.
enum class MachSettings {
    imperial_units,
    probe_speed,
    probe_dimensions,
    probe_rotary_offsets,
    rotary_orientation,
    jog_speeds,
    jog_dist_metric,
    jog_dist_imperial,
    output_labels,
    origin_prompt,
    wcs_zero_prompt,
    toolset_enable,
    toolset_location,
    toolset_coarse,
    toolset_fine,
    toolchange_mode,
    manual_toolchange_location,
    spindle_mode,
    spindle_delay,
    pwm_frequency,
    pwm_max,
    axis_reversed,
    axis_microsteps,
    axis_resolution,
    axis_velocity,
    axis_acceleration,
    axis_min_travel,
    axis_max_travel,
    axis_home_coarse,
    axis_home_fine,
    axis_home_position,
    rotary_enable,
    rapidchange_num_atc,
    rapidchange_coordinate_list,
    wifi_external,
    last_serial,
    probe_coarse,
    probe_fine,
    probe_rotary_coarse,
    probe_rotary_fine,
    calvera_spindle_warmup,
    hold_current,
    run_current,
    stall_threshold,
    stall_threshold_coarse,
    stall_threshold_fine,
    delete_prompt,
    root_file_path,
    wizard_completed,
    input_inverted,
};

inline constexpr int kMachSettingsCount = 50;

// The stored key of a member ("imperial_units" for MachSettings::imperial_units).
QString machSettingName(MachSettings key);
// The member stored under `name`, or none.
std::optional<MachSettings> machSettingFromName(QStringView name);
