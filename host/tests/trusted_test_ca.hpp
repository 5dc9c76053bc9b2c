#pragma once
// The test CA of scripts/tests.d/windows.sh (a DER file named by VOCARO_TEST_CA) trusted by the Wine prefix
// while one test runs. CTest runs such tests one at a time (the resource lock "wine_root_store").

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include "temp_dir.hpp"

namespace vocaro::test {

// The test CA in the current user's root store for one test, as an organisation deploys its own CA. The
// store is written back when closed, so each change closes it before anything relies on it.
class TrustedTestCa {
 public:
  TrustedTestCa() {
    const char* path = std::getenv("VOCARO_TEST_CA");
    der_ = path ? read_file(path) : std::string();
    HCERTSTORE store = open();
    ok_ = store && !der_.empty() &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes(), size(), CERT_STORE_ADD_REPLACE_EXISTING,
                                           nullptr);
    if (store) CertCloseStore(store, 0);
  }
  // The system store keeps each certificate under its SHA-1 thumbprint; removing that key removes the trust
  // (Wine's store does not write a deletion made through the collection back).
  ~TrustedTestCa() {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, bytes(), size());
    if (!cert) return;
    BYTE hash[20];
    DWORD n = sizeof(hash);
    if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &n)) {
      std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
      for (DWORD i = 0; i < n; ++i) key += {L"0123456789ABCDEF"[hash[i] >> 4], L"0123456789ABCDEF"[hash[i] & 15]};
      RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }
    CertFreeCertificateContext(cert);
  }
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;
  bool ok() const { return ok_; }

 private:
  static HCERTSTORE open() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }
  const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(der_.data()); }
  DWORD size() const { return static_cast<DWORD>(der_.size()); }

  std::string der_;
  bool ok_ = false;
};

}  // namespace vocaro::test
