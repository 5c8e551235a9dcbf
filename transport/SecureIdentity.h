#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

using EVP_PKEY = struct evp_pkey_st;
using X509 = struct x509_st;

// This instance's key pair and self-signed certificate, kept in the working
// folder's clave/ (zaravu.key, 0600, and zaravu.crt). A folder without clave/
// has no identity and no private channel.
namespace secure_identity {

inline constexpr char kFolder[] = "clave";
inline constexpr char kKeyFile[] = "zaravu.key";
inline constexpr char kCertFile[] = "zaravu.crt";

struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;
    QByteArray fingerprint;  // "SHA256:" and 64 lower-case hex digits of the public key
};

// The SHA-256 of the certificate's public key (its DER SubjectPublicKeyInfo),
// as "SHA256:hex"; empty when it has none.
QByteArray fingerprintOf(X509* certificate);
// The hex digits of a fingerprint in groups of four, for reading aloud:
// "3f2a 9c01 …".
QByteArray grouped(const QByteArray& fingerprint);
// Whether text is "SHA256:" and 64 hex digits (any case); `normal` gets it
// with lower-case digits.
bool parseFingerprint(const QByteArray& text, QByteArray* normal);

// Reads the identity in `claveFolder`, making it first when the folder has
// neither file. Nothing (and no error) when the folder does not exist.
// Errors in Spanish.
std::optional<Identity> loadOrCreate(const QString& claveFolder, QString* error);

// Makes the folder if need be and a new identity in it, unless one is there.
// False with `error` set when it cannot.
bool ensure(const QString& claveFolder, QString* error);

// A fresh Ed25519 key with a self-signed certificate valid from
// `fromSeconds` to `untilSeconds` (relative to now). `signer`, when given,
// signs in place of the key itself, which makes the certificate's signature
// wrong: tests show that such certificates are refused.
Identity makeIdentity(long fromSeconds, long untilSeconds, EVP_PKEY* signer = nullptr);

// Whether a peer's certificate may be used: self-signed with a signature
// that verifies, in its validity period, an Ed25519 or P-256 key.
bool acceptable(X509* certificate);

}  // namespace secure_identity
