/*
 * Keeps a key pair and its certificate as two PEM files in one folder and judges certificates. A
 * first run goes through makeIdentity and save and then load; later runs go straight to load, so
 * both end with an identity read back from disk and checked. No state is held in memory between
 * calls: the two files are all that lasts. Fingerprints are computed from the public key when
 * needed and are not written by save, and parseFingerprint brings typed ones to the same spelling
 * so they can be compared byte by byte.
 */
#include "transport/SecureIdentity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace secure_identity {

namespace {

// A hundred years: the key is the identity, and a certificate that ran out
// would lock two colleagues out of each other.
constexpr long kValiditySeconds = 100L * 366 * 24 * 3600;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Takes over the caller's reference. The deleter is bound here, so the header gets by with forward
// declarations of the OpenSSL types. A null key gives a pointer that tests false, which the
// callers rely on to notice failure.
std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* key) {
    return {key, EVP_PKEY_free};
}
std::shared_ptr<X509> ownCertificate(X509* certificate) {
    return {certificate, X509_free};
}

// The BIO keeps ownership of the memory it points to, so the bytes are copied out and the result
// may outlive the BIO.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Written whole under a temporary name and renamed, so that a crash never
// leaves half a key; the key is 0600 from its first byte.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode, QString* error) {
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".part"));
    // The mode given to open counts only for a file it creates. A .part left by an earlier run is
    // truncated instead, and gets its mode from the fchmod below, before any byte is written.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool written = fd >= 0;
    if (written) {
        ::fchmod(fd, mode);  // the umask may have taken bits away; never adds any
        qsizetype done = 0;
        // write may take only part of the bytes: of 119 it may take 100, and the next turn sends
        // the other 19 from offset 100. A result of 0 counts as failure, so the loop cannot spin.
        while (written && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += n;
        }
        // The calls stand left of && so that they run even after a failed write; otherwise the
        // descriptor would leak. The sync must come before the rename, or a crash could leave the
        // final name on a file with missing contents.
        written = ::fsync(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
    }
    if (written)
        written = ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!written) {
        if (error != nullptr)
            *error = QStringLiteral("No se puede escribir %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
    }
    return written;
}

QString keyPath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kKeyFile);
}
QString certPath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kCertFile);
}

bool save(const QString& folder, const Identity& identity, QString* error) {
    const Bio keyBio(BIO_new(BIO_s_mem()));
    const Bio certBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !certBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), identity.key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1 ||
        PEM_write_bio_X509(certBio.get(), identity.certificate.get()) != 1) {
        if (error != nullptr) *error = QStringLiteral("No se pudo preparar la clave.");
        return false;
    }
    QByteArray keyBytes = bioBytes(keyBio.get());
    // The certificate is written only once the key is in place. The first failure ends the chain
    // and its message is the one reported.
    const bool saved = writeFile(keyPath(folder), keyBytes, 0600, error) &&
                       writeFile(certPath(folder), bioBytes(certBio.get()), 0644, error);
    // The PEM text is not encrypted, so this copy is overwritten before its memory is released.
    keyBytes.fill('\0');
    return saved;
}

std::optional<Identity> load(const QString& folder, QString* error) {
    auto fail = [&](const QString& what) {
        if (error != nullptr) *error = what;
        return std::nullopt;
    };
    const QString key = keyPath(folder);
    const QFileInfo keyInfo(key);
    // A key others can read is no longer this user's alone.
    if (keyInfo.permissions() &
        (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther))
        return fail(QStringLiteral("%1 pueden leerlo otros usuarios: chmod 600 %1").arg(key));
    QFile keyFile(key);
    QFile certFile(certPath(folder));
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("No se puede leer la clave de %1.").arg(folder));
    QByteArray keyBytes = keyFile.readAll();
    const QByteArray certBytes = certFile.readAll();
    // These BIOs read the arrays in place without copying, so the arrays must stay unchanged until
    // both PEM reads are done. That is why the key bytes are wiped only afterwards.
    const Bio keyBio(BIO_new_mem_buf(keyBytes.constData(), static_cast<int>(keyBytes.size())));
    const Bio certBio(BIO_new_mem_buf(certBytes.constData(), static_cast<int>(certBytes.size())));
    Identity identity;
    identity.key = ownKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    identity.certificate =
        ownCertificate(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    keyBytes.fill('\0');
    // Two files that parse but do not belong together, such as a key restored beside another
    // certificate, are refused here.
    if (!identity.key || !identity.certificate ||
        X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1)
        return fail(QStringLiteral(
                        "La clave de %1 no vale: b\u00f3rrela y arranque de nuevo, o use --keygen.")
                        .arg(folder));
    identity.fingerprint = fingerprintOf(identity.certificate.get());
    return identity;
}

}  // namespace

// Hashes the public key and not the whole certificate, so a new certificate around the same key
// keeps its fingerprint. The key is borrowed from the certificate and must not be freed.
QByteArray fingerprintOf(X509* certificate) {
    if (certificate == nullptr) return {};
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) return {};
    // A null pointer makes i2d_PUBKEY allocate the buffer, which is freed below before the
    // digest's result is looked at.
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    const bool made = EVP_Digest(der, static_cast<std::size_t>(size), digest, &digestSize,
                                 EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!made) return {};
    return "SHA256:" +
           QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestSize))
               .toHex();
}

QByteArray grouped(const QByteArray& fingerprint) {
    // Without a colon indexOf gives -1, so mid starts at 0 and the whole text is grouped.
    const QByteArray hex = fingerprint.mid(fingerprint.indexOf(':') + 1);
    QByteArray out;
    for (qsizetype i = 0; i < hex.size(); i += 4) {
        if (i > 0) out += ' ';
        out += hex.mid(i, 4);
    }
    return out;
}

bool parseFingerprint(const QByteArray& text, QByteArray* normal) {
    static const QByteArray prefix = "SHA256:";
    // The length must be exactly 7 + 64 = 71. The prefix is matched with its case, so "sha256:" is
    // refused, and `normal` is left untouched on every refusal.
    if (!text.startsWith(prefix) || text.size() != prefix.size() + 64) return false;
    const QByteArray hex = text.mid(prefix.size()).toLower();
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (normal != nullptr) *normal = prefix + hex;
    return true;
}

Identity makeIdentity(long fromSeconds, long untilSeconds, EVP_PKEY* signer) {
    Identity identity;
    identity.key = ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!identity.key) return {};
    identity.certificate = ownCertificate(X509_new());
    X509* certificate = identity.certificate.get();
    // X.509 versions count from zero: 2 means version 3.
    X509_set_version(certificate, 2);
    // A random serial: two certificates of one name are still told apart.
    BIGNUM* number = BN_new();
    // With at most 127 bits the serial stays positive and fits in 16 bytes.
    BN_rand(number, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), untilSeconds);
    X509_set_pubkey(certificate, identity.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Zaravu"), -1, -1, 0);
    // The issuer equals the subject even when another signer is given. Every field has to be set
    // before X509_sign, because the signature covers them.
    X509_set_issuer_name(certificate, name);
    // Ed25519 signs with no separate digest.
    if (X509_sign(certificate, signer != nullptr ? signer : identity.key.get(), nullptr) <= 0)
        return {};
    identity.fingerprint = fingerprintOf(certificate);
    return identity;
}

bool acceptable(X509* certificate) {
    if (certificate == nullptr) return false;
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) return false;
    const bool rightKind = EVP_PKEY_is_a(key, "ED25519") ||
                           (EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_bits(key) == 256);
    // The certificate is checked against its own key, which shows that the signer held the private
    // key but not who the peer is. X509_cmp_current_time returns 0 on error, so the strict
    // comparisons refuse an unreadable date too.
    return rightKind && X509_verify(certificate, key) == 1 &&
           X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

std::optional<Identity> loadOrCreate(const QString& claveFolder, QString* error) {
    if (!QFileInfo(claveFolder).isDir()) return std::nullopt;
    // Both files must be absent. If just one is there, load reports the error and the remaining
    // file is not overwritten.
    if (!QFileInfo::exists(keyPath(claveFolder)) && !QFileInfo::exists(certPath(claveFolder))) {
        // Validity starts a day back, so a peer whose clock is three hours slow sees a certificate
        // already 21 hours old, not one from the future.
        const Identity made = makeIdentity(-24 * 3600, kValiditySeconds);
        if (!made.key) {
            if (error != nullptr) *error = QStringLiteral("No se pudo generar la clave.");
            return std::nullopt;
        }
        if (!save(claveFolder, made, error)) return std::nullopt;
    }
    return load(claveFolder, error);
}

bool ensure(const QString& claveFolder, QString* error) {
    if (!QDir().mkpath(claveFolder)) {
        if (error != nullptr) *error = QStringLiteral("No se puede crear %1.").arg(claveFolder);
        return false;
    }
    // An identity already present is loaded and checked too, so a damaged one makes this false
    // instead of being replaced.
    return loadOrCreate(claveFolder, error).has_value();
}

}  // namespace secure_identity
