// morvane-release: the publisher's side of the release protocol. Each subcommand is a
// function of the tool's library; this file only reads the command line and turns their
// results into output and an exit status (0 done, 1 failed, 2 a usage error).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "generated/build_version.hpp"
#include "tools/morvane-release/chunk_indexes.hpp"
#include "tools/morvane-release/counted.hpp"
#include "tools/morvane-release/diff.hpp"
#include "tools/morvane-release/inspect.hpp"
#include "tools/morvane-release/prune.hpp"
#include "tools/morvane-release/public_key_file.hpp"
#include "tools/morvane-release/publish.hpp"
#include "tools/morvane-release/rollback.hpp"
#include "tools/morvane-release/serve.hpp"
#include "tools/morvane-release/sign.hpp"
#include "tools/morvane-release/stamp.hpp"
#include "tools/morvane-release/upload.hpp"
#include "tools/morvane-release/verify.hpp"
#include "tools/morvane-release/verify_live.hpp"

namespace {

using namespace morvane;
using namespace morvane::tool;

// Gives back the exit status as well, so a subcommand can report and leave in one statement:
// `return failed(error)`.
int failed(const Error& error) {
  std::fprintf(stderr, "morvane-release: %s\n", error.message().c_str());
  return 1;
}

// Results go to stdout and warnings to stderr, so a script that captures the output gets the
// report lines alone. Warnings do not change the exit status.
int runPublish(const PublishOptions& options) {
  auto report = publish(options);
  if (!report) return failed(report.error());
  for (const auto& warning : report->warnings) {
    std::fprintf(stderr, "morvane-release: warning: %s\n", warning.c_str());
  }
  const Manifest& manifest = report->manifest;
  // The strings that counted returns are temporaries, but they live until the end of the whole
  // printf statement, so their c_str() pointers stay good for the call. The casts make each
  // integer match its %lld.
  std::printf("published %s: %s, %lld bytes; %s (%lld bytes written)\n", manifest.Version.c_str(),
              counted(std::ssize(manifest.Files), "file").c_str(),
              static_cast<long long>(manifest.Size()),
              counted(report->blobsWritten, "new blob").c_str(),
              static_cast<long long>(report->bytesWritten));
  // A release without packs gets no line about them, rather than one with a zero.
  if (!manifest.Packs.empty()) {
    std::printf("small files in %s (%lld new)\n",
                counted(std::ssize(manifest.Packs), "pack").c_str(),
                static_cast<long long>(report->packsWritten));
  }
  std::printf("manifest: %s\n", report->manifestPath.c_str());
  // The path is empty for an unsigned release, and then no signature line is printed.
  if (!report->signaturePath.empty()) {
    std::printf("signature: %s\n", report->signaturePath.c_str());
  }
  return 0;
}

// Prints the version from the manifest that rollback returned, not the one asked for on the
// command line, so the output shows what went live.
int runRollback(const RollbackOptions& options) {
  auto report = rollback(options);
  if (!report) return failed(report.error());
  const Manifest& manifest = report->manifest;
  std::printf("rolled back to %s: %zu files, %lld bytes\n", manifest.Version.c_str(),
              manifest.Files.size(), static_cast<long long>(manifest.Size()));
  std::printf("manifest: %s\n", report->manifestPath.c_str());
  if (!report->signaturePath.empty()) {
    std::printf("signature: %s\n", report->signaturePath.c_str());
  }
  return 0;
}

// `options` is taken by value because a key read from `keyFile` is filled in here before stamp
// sees it.
int runStamp(StampOptions options, const std::string& keyFile) {
  // This overwrites options.key. No key given with --key can be lost by it, since the command line
  // lets only one of --key and --key-file through.
  if (!keyFile.empty()) {
    auto key = readPublicKeyFile(keyFile);
    if (!key) return failed(key.error());
    options.key = std::move(*key);
  }
  auto stamped = stamp(options);
  if (!stamped) return failed(stamped.error());
  // The last four %s are optional pieces that print as nothing when empty. With a key and the
  // channel beta the line reads "stamped OUT with SITE and its release key, channel beta"; with
  // neither it ends after the site.
  std::printf("stamped %s with %s%s%s%s\n", options.output.c_str(), options.site.c_str(),
              options.key.empty() ? "" : " and its release key",
              options.channel.empty() ? "" : ", channel ", options.channel.c_str());
  return 0;
}

// The site stands alone on the first line; the key and the channel follow with a leading word,
// each only when it is stamped.
int runInspect(const std::string& path) {
  auto config = inspect(path);
  if (!config) return failed(config.error());
  std::printf("%s\n", config->Site.c_str());
  if (!config->Key.empty()) std::printf("key %s\n", config->Key.c_str());
  if (!config->Channel.empty()) std::printf("channel %s\n", config->Channel.c_str());
  return 0;
}

// Only the public key goes to stdout, so the output can be redirected to a file or passed on to
// stamp as it is. The notice about the private key goes to stderr for that reason.
int runKeygen(const std::string& out) {
  auto publicKey = keygen(out);
  if (!publicKey) return failed(publicKey.error());
  std::fprintf(stderr, "morvane-release: wrote the signing key %s; keep it secret\n", out.c_str());
  std::printf("%s\n", publicKey->c_str());
  return 0;
}

// Prints the path of the signature that signManifestFile reports, not the signature itself.
int runSign(const std::string& manifest, const std::string& keyFile) {
  auto signature = signManifestFile(manifest, keyFile);
  if (!signature) return failed(signature.error());
  std::printf("signature: %s\n", signature->c_str());
  return 0;
}

// The release key given for a check, decoded; an unusable key is a usage error.
bool decodedKey(const std::string& text, std::string* der) {
  // No key is a valid choice: it returns true and leaves `der` as it was, empty for runVerify,
  // which passes it on as it is.
  if (text.empty()) return true;
  // The check comes first because it carries the message for the user, and because value() below
  // throws if the text does not decode.
  auto checked = checkPublicKey(text);
  if (!checked) {
    std::fprintf(stderr, "morvane-release: %s\n", checked.error().message().c_str());
    return false;
  }
  *der = releaseKey(text).value();
  return true;
}

bool isAddress(const std::string& target) {
  return target.starts_with("https://") || target.starts_with("http://");
}

// `options` is a copy so that the decoded key can be put into it; both kinds of check then read
// the key from there.
int runVerify(LiveVerifyOptions options, const std::string& keyText) {
  if (!decodedKey(keyText, &options.key)) return 2;
  const std::string& site = options.site;
  // These options have no meaning for a folder. They are refused rather than ignored, so that
  // nobody believes a folder check was narrowed to one channel.
  if (!isAddress(site) && (options.deep || !options.channels.empty() || !options.origin.empty())) {
    std::fprintf(stderr,
                 "morvane-release: --deep, --channel and --origin are for a site's address; a "
                 "folder is always checked whole\n");
    return 2;
  }
  // verifyLiveSite gets all the options, verifySite only the folder and the key. Both answer with
  // the same report, so everything below is shared.
  const VerifyReport report =
      isAddress(site) ? verifyLiveSite(options) : verifySite(site, 0, options.key);
  // Each problem is a line of its own on stdout; the count goes to stderr, so the list can be
  // piped without it.
  for (const auto& problem : report.problems) std::printf("%s\n", problem.c_str());
  if (!report.ok()) {
    std::fprintf(stderr, "morvane-release: %s in %s\n",
                 counted(std::ssize(report.problems), "problem").c_str(), site.c_str());
    return 1;
  }
  // Packs are mentioned only if some were checked. The joined string is a temporary that lasts
  // until printf returns, which is long enough for its c_str().
  std::printf("ok: %s, %s%s checked\n", counted(report.manifests, "manifest").c_str(),
              counted(report.blobs, "blob").c_str(),
              report.packs > 0 ? (" and " + counted(report.packs, "pack")).c_str() : "");
  return 0;
}

// A dry run and a real one take the same path here: the report lists the files either way, and
// only the verb differs.
int runPrune(const PruneOptions& options) {
  auto report = prune(options);
  if (!report) return failed(report.error());
  const char* verb = options.dryRun ? "would remove" : "removed";
  for (const auto& path : report->removed) std::printf("%s %s\n", verb, path.c_str());
  // When a reason is given, the blobs were all kept, but the list above may still name other
  // files.
  if (!report->keptEverythingBecause.empty()) {
    std::printf("kept every blob: %s\n", report->keptEverythingBecause.c_str());
  }
  std::printf(
      "%s %s, %lld bytes; kept %s\n", verb, counted(std::ssize(report->removed), "file").c_str(),
      static_cast<long long>(report->bytesFreed), counted(report->blobsKept, "blob").c_str());
  return 0;
}

// The command line of diff: each side has its own channel, so two channels of one site folder can
// be compared by naming that folder twice.
struct DiffOptions {
  std::string before;
  std::string after;
  std::string beforeChannel;
  std::string afterChannel;
};

// Loads both manifests, prints one line for each change, then sums up what a player downloads.
// Further lines about chunk indexes and packs appear only where they apply, and the last line is
// what the site itself gains.
int runDiff(const DiffOptions& options) {
  auto before = loadManifest(options.before, options.beforeChannel);
  if (!before) return failed(before.error());
  auto after = loadManifest(options.after, options.afterChannel);
  if (!after) return failed(after.error());
  // The old side also supplies the set of stored blobs, taken from the path as given, which may be
  // a manifest file or a site folder.
  const ReleaseDiff diff = diffReleases(*before, *after, storedBlobsOf(options.before));
  // The diff carries totals for downloads but the removed files are counted here, for the summary
  // line.
  int64_t removed = 0;
  for (const auto& change : diff.changes) {
    const long long size = static_cast<long long>(change.size);
    switch (change.kind) {
      case FileChange::Kind::added:
      case FileChange::Kind::changed:
        // The kind is padded to eight characters and followed by a space, so paths start in the
        // tenth column; "removed" with its two spaces below lines up with that. The last two %s
        // are both empty when no old file has the same bytes.
        std::printf("%-8s %s  %lld bytes%s%s\n",
                    change.kind == FileChange::Kind::added ? "added" : "changed",
                    change.path.c_str(), size,
                    change.sameBytesAs.empty() ? "" : ", the same bytes as the old ",
                    change.sameBytesAs.c_str());
        break;
      case FileChange::Kind::removed:
        ++removed;
        std::printf("removed  %s\n", change.path.c_str());
        break;
    }
  }
  if (diff.launcherChanged) {
    std::printf("launcher %lld bytes\n", static_cast<long long>(diff.launcherBytes));
  }
  // Prints "same:" or "update" before the two versions. The launcher is named beside the file
  // count, not counted in it.
  std::printf("%s %s -> %s: a player downloads %s, %lld bytes%s; %s removed\n",
              diff.empty() ? "same:" : "update", before->Version.c_str(), after->Version.c_str(),
              counted(diff.downloadFiles, "file").c_str(),
              static_cast<long long>(diff.downloadBytes),
              diff.launcherChanged ? " and the launcher" : "", counted(removed, "file").c_str());
  // The folders among the two arguments, NEW before OLD. A manifest file has no site around it to
  // look in, and a path that cannot be examined is left out without an error.
  std::vector<std::string> siteDirs;
  for (const auto& where : {options.after, options.before}) {
    if (auto info = os::statFile(where); info && info->isDirectory) siteDirs.push_back(where);
  }
  // Chunk indexes matter only to files of a size that has one. Without such a change the ranged
  // figure would say nothing new, so the line is left out.
  const bool anyIndexed =
      std::any_of(diff.changes.begin(), diff.changes.end(),
                  [](const FileChange& change) { return indexed(change.size); });
  if (!siteDirs.empty() && anyIndexed) {
    std::printf("with chunk indexes a player downloads %lld bytes of the %lld\n",
                static_cast<long long>(rangedDownloadBytes(*before, *after, siteDirs)),
                static_cast<long long>(diff.downloadBytes));
  }
  // Unlike the line above, this one does not need a site folder: with two manifest files
  // packedDownload gets an empty list. It compares requests, not bytes, with one request for each
  // small file as the alternative.
  if (!after->Packs.empty()) {
    const PackedDownload packed = packedDownload(diff, *after, siteDirs);
    std::printf(
        "with packs a player gets %s in %s (%lld for pack indexes, %lld for ranges "
        "of packs) instead of %lld\n",
        counted(packed.files, "small file").c_str(), counted(packed.requests(), "request").c_str(),
        static_cast<long long>(packed.packs), static_cast<long long>(packed.ranges),
        static_cast<long long>(packed.files));
  }
  std::printf("the site gains %s, %lld bytes\n", counted(diff.newBlobs, "blob").c_str(),
              static_cast<long long>(diff.newBlobBytes));
  return 0;
}

// Names each manifest that was sent, then the two ends of the copy; the other files are not
// listed.
int runUpload(const UploadOptions& options) {
  auto report = upload(options);
  if (!report) return failed(report.error());
  for (const auto& file : report->manifests) std::printf("sent %s\n", file.c_str());
  std::printf("uploaded %s to %s\n", options.siteDir.c_str(), options.target.c_str());
  return 0;
}

// The status is 0 only once serve has returned without an error.
int runServe(const ServeOptions& options) {
  auto served = serve(options);
  if (!served) return failed(served.error());
  return 0;
}

// Builds the table of subcommands, parses the command line into one options struct for each, and
// hands the chosen one to its run function. The return value is the exit status of the process.
int run(int argc, char** argv) {
  CLI::App app{"Publishes game releases for the Morvane launcher and serves them for trials."};
  app.set_version_flag("--version", "morvane-release " + std::string(buildVersion));
  // Exactly one subcommand must be given. With none, parse throws, and the handler below turns
  // that into a usage error.
  app.require_subcommand(1);

  // add_option keeps a reference to the variable it fills, so each options struct has to stay
  // alive until parse has run. That is why they are locals of this function and not of smaller
  // blocks.
  PublishOptions publishOptions;
  CLI::App* publishCmd = app.add_subcommand(
      "publish", "Publish a game folder to a site folder: blobs first, the manifest last.");
  publishCmd->add_option("GAME_DIR", publishOptions.gameDir, "The game folder")->required();
  publishCmd->add_option("SITE_DIR", publishOptions.siteDir, "The site folder")->required();
  // This belongs to publish and takes a value. The flag of the same name on the program itself
  // prints the tool's version, so the place of --version on the command line decides which one is
  // meant.
  publishCmd->add_option("--version", publishOptions.version, "The release's version label")
      ->required();
  publishCmd
      ->add_option("--executable", publishOptions.executable,
                   "The game's program, a path inside GAME_DIR such as bin/game.exe")
      ->required();
  publishCmd->add_option("--launcher", publishOptions.launcher,
                         "A bare (unstamped) launcher build to publish with the release");
  publishCmd->add_option("--channel", publishOptions.channel,
                         "Publish to this channel instead of the default release "
                         "([A-Za-z0-9._-])");
  publishCmd->add_option("--sign-key", publishOptions.signKey,
                         "Sign the manifest with this P-256 private key (PEM) and publish the "
                         "signature beside it");

  RollbackOptions rollbackOptions;
  CLI::App* rollbackCmd = app.add_subcommand(
      "rollback",
      "Make an earlier release of a channel live again, from the site's history, with a new "
      "publication time (and signature), so launchers that refuse older releases take it.");
  rollbackCmd->add_option("SITE_DIR", rollbackOptions.siteDir, "The site folder")->required();
  // Required, so there is no default such as "the one before": the publisher has to name the
  // version.
  rollbackCmd->add_option("--to", rollbackOptions.version, "The version to go back to")->required();
  rollbackCmd->add_option("--channel", rollbackOptions.channel,
                          "Roll back this channel instead of the default release");
  rollbackCmd->add_option("--sign-key", rollbackOptions.signKey,
                          "Sign the manifest with this P-256 private key (PEM), as publish does");

  StampOptions stampOptions;
  CLI::App* stampCmd =
      app.add_subcommand("stamp", "Append a site's address to a bare launcher build.");
  stampCmd
      ->add_option("--site", stampOptions.site,
                   "The site's address: https://host[:port][/path], no trailing slash "
                   "(http only for a loopback host)")
      ->required();
  // Held apart from StampOptions because it is a path and not a key; runStamp reads the file and
  // puts the key into the options.
  std::string stampKeyFile;
  auto* stampKey = stampCmd->add_option(
      "--key", stampOptions.key,
      "The studio's release key as keygen prints it (base64 of the DER public key): the "
      "launcher then takes only releases signed with its private half");
  auto* stampKeyFileOption = stampCmd->add_option(
      "--key-file", stampKeyFile, "The release key from a file: PEM or DER public key, or base64");
  // Giving both is a usage error. runStamp relies on this, since a key from the file replaces the
  // one in the options.
  stampKey->excludes(stampKeyFileOption);
  stampCmd->add_option("--channel", stampOptions.channel,
                       "A launcher for testers: it asks for this channel's release "
                       "(?channel=NAME) instead of the default one");
  stampCmd->add_flag("--replace", stampOptions.replace,
                     "Replace the site settings of an already stamped launcher");
  stampCmd->add_option("IN", stampOptions.input, "The launcher build")->required();
  stampCmd->add_option("OUT", stampOptions.output, "The stamped launcher to write")->required();

  std::string inspectPath;
  CLI::App* inspectCmd = app.add_subcommand(
      "inspect", "Print the site (and release key) a launcher file is stamped with.");
  inspectCmd->add_option("FILE", inspectPath, "The launcher file")->required();

  LiveVerifyOptions verifyOptions;
  CLI::App* verifyCmd = app.add_subcommand(
      "verify",
      "Check that a site's manifests are valid and its blobs intact: a site folder (every "
      "manifest, every blob hashed) or a live site at its address.");
  verifyCmd
      ->add_option("SITE", verifyOptions.site,
                   "The site folder, or the address a launcher is stamped with "
                   "(https://host[/path])")
      ->required();
  verifyCmd->add_option("--channel", verifyOptions.channels,
                        "Live site: check this channel's release (repeatable; default: the "
                        "default release)");
  verifyCmd->add_flag("--deep", verifyOptions.deep,
                      "Live site: download and hash every blob instead of asking its length");
  // The key as text; runVerify decodes it into verifyOptions.key, so a bad key is reported there
  // and not by the parser.
  std::string verifyKey;
  verifyCmd->add_option("--key", verifyKey,
                        "The release key (base64, as stamped): every manifest's signature must "
                        "verify under it");
  verifyCmd->add_option("--origin", verifyOptions.origin,
                        "Live site: check the origin behind the site's edge as well, at this "
                        "address (an edge may answer from its cache what the origin lost)");
  // A value outside 1 to 64 is refused while parsing, so 0 or 65 ends with status 2 before any
  // request is made. The default is shown in the help text.
  verifyCmd->add_option("--workers", verifyOptions.workers, "Live site: requests at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));

  DiffOptions diffOptions;
  CLI::App* diffCmd = app.add_subcommand(
      "diff", "What a player of release OLD downloads to reach NEW: files and bytes.");
  diffCmd->add_option("OLD", diffOptions.before, "A manifest file or a site folder")->required();
  diffCmd->add_option("NEW", diffOptions.after, "A manifest file or a site folder")->required();
  diffCmd->add_option("--old-channel", diffOptions.beforeChannel,
                      "OLD is a site folder: compare this channel's release");
  diffCmd->add_option("--new-channel", diffOptions.afterChannel,
                      "NEW is a site folder: compare this channel's release");

  PruneOptions pruneOptions;
  // A double, so that fractions of an hour can be given. It has to hold its default before
  // capture_default_str reads it for the help text.
  double graceHours = 24;
  CLI::App* pruneCmd = app.add_subcommand(
      "prune",
      "Remove blobs that neither a current release nor one of the last releases uses, and "
      "leftovers of interrupted publishes, once they are older than the grace period.");
  pruneCmd->add_option("SITE_DIR", pruneOptions.siteDir, "The site folder")->required();
  // At least one release must be kept: PositiveNumber refuses 0, while the grace period below may
  // be 0.
  pruneCmd->add_option("--keep", pruneOptions.keep, "Releases of each channel to keep")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  pruneCmd
      ->add_option("--grace", graceHours,
                   "Hours a replaced release and a new file stay untouched, so that players who "
                   "started downloading still find their blobs")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  pruneCmd->add_flag("--dry-run", pruneOptions.dryRun,
                     "Only say what would be removed and how many bytes it frees");

  std::string keygenOut;
  CLI::App* keygenCmd = app.add_subcommand(
      "keygen", "Make a new P-256 signing key; print its public key for stamping launchers.");
  keygenCmd->add_option("--out", keygenOut, "The new private key file (PEM, mode 0600)")
      ->required();

  std::string signManifest;
  std::string signKeyFile;
  CLI::App* signCmd = app.add_subcommand(
      "sign", "Sign a manifest file made elsewhere; the signature goes to MANIFEST.sig.");
  signCmd->add_option("MANIFEST", signManifest, "The manifest file, exactly as it is served")
      ->required();
  signCmd->add_option("--sign-key", signKeyFile, "The P-256 private key (PEM)")->required();

  UploadOptions uploadOptions;
  CLI::App* uploadCmd = app.add_subcommand(
      "upload",
      "Copy a site folder to the static host's folder with rsync, blobs first and each "
      "channel's signature and manifest last; never deletes anything there.");
  uploadCmd->add_option("SITE_DIR", uploadOptions.siteDir, "The site folder")->required();
  uploadCmd
      ->add_option("TARGET", uploadOptions.target,
                   "The host's site folder: a local path, host:path or rsync://host/module/path")
      ->required();

  ServeOptions serveOptions;
  CLI::App* serveCmd =
      app.add_subcommand("serve", "Serve a site folder over HTTP(S) for local trials.");
  serveCmd->add_option("SITE_DIR", serveOptions.siteDir, "The site folder")->required();
  serveCmd->add_option("--listen", serveOptions.listen, "HOST:PORT to listen on")
      ->capture_default_str();
  auto* cert =
      serveCmd->add_option("--cert", serveOptions.certFile, "PEM certificate (chain) for HTTPS");
  auto* key = serveCmd->add_option("--key", serveOptions.keyFile, "PEM private key for HTTPS");
  // Each option requires the other, so serve gets a certificate with its key or neither of them.
  cert->needs(key);
  key->needs(cert);

  // Only parse is inside the try. A mistake in the table above throws while the options are being
  // added and goes on to main.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help or the version also arrives as an exception; exit prints the text and
    // returns 0. For real errors it returns one of the library's own codes, which become 2 here,
    // so that 1 keeps meaning that the work failed.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Just one of these can be true, so their order does not matter.
  if (publishCmd->parsed()) return runPublish(publishOptions);
  if (stampCmd->parsed()) return runStamp(stampOptions, stampKeyFile);
  if (rollbackCmd->parsed()) return runRollback(rollbackOptions);
  if (inspectCmd->parsed()) return runInspect(inspectPath);
  if (verifyCmd->parsed()) return runVerify(verifyOptions, verifyKey);
  if (keygenCmd->parsed()) return runKeygen(keygenOut);
  if (signCmd->parsed()) return runSign(signManifest, signKeyFile);
  if (serveCmd->parsed()) return runServe(serveOptions);
  if (uploadCmd->parsed()) return runUpload(uploadOptions);
  if (diffCmd->parsed()) return runDiff(diffOptions);
  if (pruneCmd->parsed()) {
    // Converted after parsing, because the option fills graceHours and not the struct. Parts of a
    // second are cut off: 1.5 hours give 5400 seconds, and 0.0001 hours give 0.
    pruneOptions.grace = std::chrono::seconds(static_cast<int64_t>(graceHours * 3600));
    return runPrune(pruneOptions);
  }
  // Not reached after a successful parse while each subcommand has its line above. A new
  // subcommand without one would end here as a usage error.
  return 2;
}

}  // namespace

// Expected failures come back from run as a status; only exceptions are handled here.
int main(int argc, char** argv) {
  // What reaches here is a fault of the tool itself (no memory, a wrong command table);
  // it is reported like any other failure rather than ending in terminate().
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane-release: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "morvane-release: unexpected failure\n");
  }
  // Both handlers fall through to this, so an exception ends with the same status as any failed
  // subcommand.
  return 1;
}
