/*
 * Decides where an update archive, its updater and the public key lie, and checks the archive's
 * detached Ed25519 signature with OpenSSL. verify goes from key to signature to archive and
 * returns at the first failure with a reason, so the costly pass over the archive comes last. No
 * state is kept between calls: each verify reads the files afresh. The OpenSSL objects are held by
 * unique_ptr with small deleters, which frees them on every early return.
 */
#include "ui/system/UpdateArchive.h"

#include "core/ResourcePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

#ifdef QMX_TEST_HOOKS
// Test builds: tests put the update folder, the updater and the key of a throw-away
// pair where they like.
QString testOverride(const char *variable)
{
    return qEnvironmentVariable(variable);
}
#else
QString testOverride(const char *)
{
    return QString();
}
#endif

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> readPublicKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.read(64 * 1024);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM file may hold a key of another type, such as RSA; only Ed25519 fits the verification
    // used below, so others count as unreadable.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

} // namespace

QString UpdateArchive::updateFolder()
{
    // The override is empty in builds without test hooks, so the fixed locations below then apply.
    if (const QString folder = testOverride("QMX_TEST_UPDATE_FOLDER"); !folder.isEmpty())
        return folder;
#ifdef Q_OS_LINUX
    return QStringLiteral("/home/korvl/korvl");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/update");
#endif
}

QString UpdateArchive::updaterPath()
{
    if (const QString updater = testOverride("QMX_TEST_UPDATER"); !updater.isEmpty())
        return updater;
    return QStringLiteral("/home/korvl/korvl/Updater/Updater");
}

QString UpdateArchive::publicKeyPath()
{
    if (const QString key = testOverride("QMX_TEST_UPDATE_PUBKEY"); !key.isEmpty())
        return key;
    return resource_path(QString::fromLatin1(kPublicKeyResource));
}

UpdateArchive::Verdict UpdateArchive::verify(const QString &archive, const QString &publicKey)
{
    const auto key = readPublicKey(publicKey);
    if (!key)
        return {false, QStringLiteral("the update signing key is missing or unreadable")};

    QFile signatureFile(signaturePath(archive));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("the update file has no signature")};
    // One byte more than a signature is asked for, so a file that is too long gives 65 bytes and
    // is refused like one that is too short.
    const QByteArray signature = signatureFile.read(kSignatureBytes + 1);
    if (signature.size() != kSignatureBytes)
        return {false, QStringLiteral("the signature is malformed")};

    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("the update file cannot be read")};
    const qint64 size = file.size();
    // Size limits are tested before mapping: a mapping of zero bytes cannot be made, and a huge
    // file is turned away before any of it is read.
    if (size <= 0)
        return {false, QStringLiteral("the update file is empty")};
    if (size > kMaxArchiveBytes)
        return {false, QStringLiteral("the update file is too large")};
    // Ed25519 signs the whole message in one piece; mapping the file keeps it out of the heap.
    const uchar *data = file.map(0, size);
    if (!data)
        return {false, QStringLiteral("the update file cannot be read")};

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing. The calls can return 0 or a
    // negative number on failure, so only exactly 1 counts as a match, and a null context ends the
    // chain early.
    const bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                       size_t(signature.size()), data, size_t(size)) == 1;
    // Must stay after the verification, which reads straight from the mapped memory.
    file.unmap(const_cast<uchar *>(data));
    if (!good)
        return {false, QStringLiteral("the signature does not match")};
    return {true, QString()};
}

bool UpdateArchive::remove(const QString &archive)
{
    bool ok = true;
    for (const QString &path : {archive, signaturePath(archive)}) {
        // exists() follows links and is false for a link whose target is gone, so the second test
        // finds such a link as well. A file that is not there counts as removed.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            ok = QFile::remove(path) && ok;
    }
    return ok;
}
