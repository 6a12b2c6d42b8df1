// Certificates for TLS tests on loopback, made when the test runs: a CA of
// the test's own and server certificates it signs, written as PEM files
// into a fresh temporary folder that goes away with the object.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/temp_dir.h"

namespace tolvenar::relay::testing {

// The constructor makes one CA and keeps its certificate and key as PEM text; server() loads them
// again to sign each certificate it issues. Returned paths point into the temporary folder, so the
// object must outlive every use of them.
class TestCertificates {
public:
    struct Files {
        std::string cert;
        std::string key;
    };

    TestCertificates() {
        // With an empty path the files would be written relative to the working directory.
        if (m_folder.path().empty()) std::abort();
        // Done in the constructor body because begin() uses m_serial, which is declared after m_ca
        // and not yet set while m_ca is being initialised.
        m_ca = make_authority("Tolvenar test CA");
        write("ca.pem", m_ca.cert_pem);
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA file a client is told to trust.
    std::string ca_file() const { return (m_dir / "ca.pem").string(); }

    // A server certificate for `dns_name`, signed by the test CA, or by a CA
    // nobody trusts.
    Files server(const std::string& dns_name, bool trusted = true) {
        // The stranger is a new CA on each call. Its certificate is never written to a file, so
        // ca_file() cannot lead a client to it.
        const Authority stranger = trusted ? Authority{} : make_authority("Nobody's CA");
        const Authority& issuer = trusted ? m_ca : stranger;
        Key key;
        Cert cert;
        begin(cert, key, dns_name);
        check(gnutls_x509_crt_set_basic_constraints(cert.get(), 0, -1));
        check(gnutls_x509_crt_set_key_usage(cert.get(), GNUTLS_KEY_DIGITAL_SIGNATURE));
        check(gnutls_x509_crt_set_key_purpose_oid(cert.get(), GNUTLS_KP_TLS_WWW_SERVER, 0));
        // TLS clients match the host name they dialled against this entry, so it decides which
        // name the certificate is good for.
        check(gnutls_x509_crt_set_subject_alt_name(cert.get(), GNUTLS_SAN_DNSNAME, dns_name.data(),
                                                   static_cast<unsigned>(dns_name.size()), GNUTLS_FSAN_SET));
        Cert issuer_cert = import_cert(issuer.cert_pem);
        Key issuer_key = import_key(issuer.key_pem);
        // Signing comes last because the signature covers all the fields set above.
        check(gnutls_x509_crt_sign2(cert.get(), issuer_cert.get(), issuer_key.get(), GNUTLS_DIG_SHA256, 0));
        // The counter keeps repeated requests for one name apart: localhost-1.crt, then
        // localhost-2.crt. The name becomes part of a file name, so it must be valid as one.
        const std::string stem = dns_name + "-" + std::to_string(++m_issued);
        Files files{write(stem + ".crt", export_cert(cert)), write(stem + ".key", export_key(key))};
        return files;
    }

private:
    struct CertFree {
        void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); }
    };
    struct KeyFree {
        void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); }
    };
    // A new Cert already holds an initialised handle, ready for the GnuTLS setters, and frees it
    // when it goes out of scope.
    struct Cert : std::unique_ptr<gnutls_x509_crt_int, CertFree> {
        Cert() {
            gnutls_x509_crt_t raw = nullptr;
            check(gnutls_x509_crt_init(&raw));
            reset(raw);
        }
    };
    struct Key : std::unique_ptr<gnutls_x509_privkey_int, KeyFree> {
        Key() {
            gnutls_x509_privkey_t raw = nullptr;
            check(gnutls_x509_privkey_init(&raw));
            reset(raw);
        }
    };
    struct Authority {
        std::string cert_pem;
        std::string key_pem;
    };

    // GnuTLS reports errors as negative values. The failure is recorded first so its text is
    // shown, then the process aborts, since callers go on to use the handle without checks of
    // their own.
    static void check(int rv) {
        if (rv < 0) {
            ADD_FAILURE() << "GnuTLS: " << gnutls_strerror(rv);
            std::abort();
        }
    }

    // Sets what CA and server certificates have in common, including a fresh P-256 key. The caller
    // must still add the extensions and then sign.
    void begin(Cert& cert, Key& key, const std::string& common_name) {
        check(gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                           GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
        check(gnutls_x509_crt_set_version(cert.get(), 3));
        // Big-endian and positive.
        const unsigned char serial[3] = {0x01, static_cast<unsigned char>(m_serial >> 8),
                                         static_cast<unsigned char>(m_serial)};
        // CA and server certificates share this counter: the first serial is 01 00 00, the next 01
        // 00 01. The fixed leading 01 keeps the number positive, and serials repeat only after
        // 65,536 certificates.
        ++m_serial;
        check(gnutls_x509_crt_set_serial(cert.get(), serial, sizeof serial));
        const std::time_t now = std::time(nullptr);
        // Starting an hour back lets a verifier whose clock runs slightly behind accept the
        // certificate.
        check(gnutls_x509_crt_set_activation_time(cert.get(), now - 3600));
        check(gnutls_x509_crt_set_expiration_time(cert.get(), now + 24 * 3600));
        check(gnutls_x509_crt_set_dn_by_oid(cert.get(), GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                            static_cast<unsigned>(common_name.size())));
        check(gnutls_x509_crt_set_key(cert.get(), key.get()));
    }

    Authority make_authority(const std::string& name) {
        Key key;
        Cert cert;
        begin(cert, key, name);
        check(gnutls_x509_crt_set_basic_constraints(cert.get(), 1, -1));
        check(gnutls_x509_crt_set_key_usage(cert.get(), GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN));
        // The certificate is passed as its own issuer and signed with its own key, which makes it
        // a self-signed root.
        check(gnutls_x509_crt_sign2(cert.get(), cert.get(), key.get(), GNUTLS_DIG_SHA256, 0));
        return Authority{export_cert(cert), export_key(key)};
    }

    // Copies the buffer GnuTLS allocated, then frees it. The datum's pointer dangles afterwards,
    // so call this once per export.
    static std::string take(gnutls_datum_t& d) {
        std::string out(reinterpret_cast<const char*>(d.data), d.size);
        gnutls_free(d.data);
        return out;
    }
    static std::string export_cert(const Cert& cert) {
        gnutls_datum_t d{};
        check(gnutls_x509_crt_export2(cert.get(), GNUTLS_X509_FMT_PEM, &d));
        return take(d);
    }
    static std::string export_key(const Key& key) {
        gnutls_datum_t d{};
        check(gnutls_x509_privkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &d));
        return take(d);
    }
    static Cert import_cert(const std::string& pem) {
        Cert cert;
        // The datum only borrows the string's bytes. The cast is there because its pointer field
        // is not const; the import just reads them.
        const gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                               static_cast<unsigned>(pem.size())};
        check(gnutls_x509_crt_import(cert.get(), &d, GNUTLS_X509_FMT_PEM));
        return cert;
    }
    static Key import_key(const std::string& pem) {
        Key key;
        const gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                               static_cast<unsigned>(pem.size())};
        check(gnutls_x509_privkey_import(key.get(), &d, GNUTLS_X509_FMT_PEM));
        return key;
    }

    std::string write(const std::string& name, const std::string& contents) const {
        const auto path = m_dir / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out. Binary mode keeps line endings as they are.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // Must stay above m_dir, which is initialised from it.
    tolvenar::testing::TempDir m_folder{"tolvenar-tls"};
    std::filesystem::path m_dir = m_folder.path();
    Authority m_ca;
    unsigned m_serial = 0;
    unsigned m_issued = 0;
};

}  // namespace tolvenar::relay::testing
