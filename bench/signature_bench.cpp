// What the signature check adds to a launcher's update check on a large release: verifying
// the manifest's signature against decoding and validating the manifest, in process, and
// the launcher's verification against `openssl dgst -sha256 -verify` on the same file.
//
//   signature_bench [entries] [runs]      (defaults: 100000 entries, 7 runs)
//
// The median of the runs is printed with the ratios.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sample_manifest.hpp"
#include "bench/timing.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/release_rule.hpp"

// Builds one manifest text, signs it with a throwaway key, and keeps key and signature in the
// forms that both verifiers take. Each round then times three things in turn: the in-process
// check, decoding plus the release rule, and a spawned openssl reading the same bytes from a
// temporary folder. Medians are taken after the last round, once the folder is removed.
extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::millisSince;

// Exits with status 1 on the spot, so a step that fails through here leaves no medians printed.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "signature_bench: %s\n", what);
  std::exit(1);
}

// One key and signature in the shapes the two verifiers need: DER for os::verifySignature, PEM for
// the openssl command. The strings hold raw bytes, so DER and signature may contain zeros.
struct Signed {
  std::string publicKeyDer;
  std::string publicKeyPem;
  std::string signature;
};

Signed signWithNewKey(const std::string& body) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) die("EVP_EC_gen");
  Signed out;
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free once the bytes
  // are copied.
  const int length = i2d_PUBKEY(key, &der);
  out.publicKeyDer.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  BIO* pem = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pem, key);
  char* data = nullptr;
  // data points into the BIO's own memory, so the copy has to come before BIO_free.
  const long pemLength = BIO_get_mem_data(pem, &data);
  out.publicKeyPem.assign(data, static_cast<size_t>(pemLength));
  BIO_free(pem);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t signatureLength = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // A null output buffer only asks for the largest possible signature size; nothing is signed yet.
  EVP_DigestSign(ctx, nullptr, &signatureLength, bytes, body.size());
  out.signature.resize(signatureLength);
  if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.signature.data()), &signatureLength,
                     bytes, body.size()) != 1) {
    die("EVP_DigestSign");
  }
  // A DER-encoded ECDSA signature varies in length, for example 70 bytes where 72 were reserved,
  // so the unused tail is cut off.
  out.signature.resize(signatureLength);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

// Wall time of a whole process that must exit with 0.
double runProcess(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 0, 0);
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay alive and unchanged until the spawn.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("spawn");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = millisSince(start);
  // openssl exits non-zero when verification fails, so a rejected signature can't pass as a
  // timing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0]);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  // The newline is part of the signed bytes; the file must hold exactly this body or openssl would
  // reject it.
  const std::string body = bench::sampleManifest(entries) + "\n";
  const Signed s = signWithNewKey(body);

  const std::string dir = "/tmp/signature_bench." + std::to_string(getpid());
  (void)morvane::os::makeDirs(dir);
  const std::string file = dir + "/manifest", sig = dir + "/manifest.sig", pem = dir + "/key.pem";
  if (!morvane::os::writeFile(file, body, 0644) ||
      !morvane::os::writeFile(sig, s.signature, 0644) ||
      !morvane::os::writeFile(pem, s.publicKeyPem, 0644)) {
    die("cannot write the files");
  }

  std::vector<double> verifyMs, decodeMs, oursVerifyOnlyMs, opensslMs;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto verified = morvane::os::verifySignature(s.publicKeyDer, body, s.signature);
    verifyMs.push_back(millisSince(start));
    // Two separate failures: the check could not be carried out, or it ran and said no. Both are
    // tested after the clock has been read.
    if (!verified || !*verified) die("the signature does not verify");

    start = Clock::now();
    auto manifest = morvane::decodeManifest(body);
    // The release rule runs inside the timed span because validation belongs to the measured work.
    if (!manifest || !morvane::checkReleaseRule(*manifest)) die("decode");
    decodeMs.push_back(millisSince(start));

    opensslMs.push_back(
        runProcess({"openssl", "dgst", "-sha256", "-verify", pem, "-signature", sig, file}));
  }
  (void)morvane::os::removeAll(dir);

  const double verify = median(verifyMs), decode = median(decodeMs), openssl = median(opensslMs);
  // sampleManifest adds the executable to the requested entries, hence the plus one. Base64 turns
  // each started group of 3 bytes into 4 characters: 91 bytes give 31 groups, so 124.
  std::printf(
      "manifest: %d entries, %.1f MiB; public key %zu bytes (%zu in base64), "
      "signature %zu bytes; median of %d runs\n",
      entries + 1, static_cast<double>(body.size()) / (1 << 20), s.publicKeyDer.size(),
      (s.publicKeyDer.size() + 2) / 3 * 4, s.signature.size(), runs);
  std::printf("verify signature (os::verifySignature):   %8.2f ms\n", verify);
  std::printf("decode + validate manifest:               %8.2f ms\n", decode);
  std::printf("ratio verify/decode:                      %8.3f\n", verify / decode);
  std::printf("openssl dgst -sha256 -verify, whole process: %5.2f ms\n", openssl);
  // The openssl side also pays for process start and file reading, so this ratio does not compare
  // the cryptography alone.
  std::printf("ratio ours (in process)/openssl (process): %7.3f\n", verify / openssl);
  return 0;
}
