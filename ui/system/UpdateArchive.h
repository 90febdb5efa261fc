#pragma once
#include <QString>

// Where an update archive is put and checked before the updater gets it. Archives are
// signed by the maker with Ed25519: "<archive>.sig" holds the 64-byte signature of the
// whole archive, checked against the public key shipped beside the program.
class UpdateArchive {
public:
    // An update larger than this is refused (the program and its resources are far smaller).
    static constexpr qint64 kMaxArchiveBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kSignatureBytes = 64;
    // A download that receives nothing for this long ends as failed.
    static constexpr int kInactivityTimeoutMs = 30000;
    static constexpr const char *kFileName = "update.tar.gz";
    static constexpr const char *kPublicKeyResource = "res/update_signing_key.pem";

    // The update folder: on Linux "/home/korvl/korvl", elsewhere "update" beside the program.
    static QString updateFolder();
    // The maker's updater program (Linux).
    static QString updaterPath();
    static QString publicKeyPath();
    static QString signaturePath(const QString &archive) { return archive + QStringLiteral(".sig"); }

    struct Verdict {
        bool ok = false;
        QString reason;   // why it was refused, for the operator
    };
    // Checks `archive` against the signature beside it with the key at `publicKey`.
    static Verdict verify(const QString &archive, const QString &publicKey);
    // Removes the archive and its signature; false when a file could not be removed.
    static bool remove(const QString &archive);
};
