// The update check and download: version triples, the manifest's rules, and
// the installer's download over a loopback HTTPS server whose CA the test
// makes, with its checksum, size limit and staging folder.
#include "desktop/src/updater/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/tls_server.h"
#include "testsupport/temp_home.h"

namespace updater_test {

namespace {

namespace fs = std::filesystem;
namespace up = tavorin_desktop::updater;
using quorvex::testing::LangGuard;
using quorvex::testing::ScopedEnv;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using quorvex::testing::TlsServer;

// The updater returns its errors as finished text, not as keys, so the tests look up the English
// wording here and compare whole strings. The comparison holds only while the updater speaks
// English, hence the language guards.
std::string en(std::string_view key) { return std::string(tavorin_desktop::i18n::entry(key).en); }

// SHA-256 as lower-case hex, two digits a byte: 32 bytes give the 64 characters that a release's
// digest holds.
std::string sha(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  // Two hex digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// Sorted, because a directory iterator promises no order. Dot files are listed too, so a hidden
// part file left behind would show. The folder must exist: this form of the iterator throws
// otherwise.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ParseVer, Table) {
  struct Case {
    const char* text;
    std::optional<up::Version> want;
  };
  // Outer white space, leading lower-case v's and a plus sign before a number are accepted. There
  // must be exactly three parts, each fitting 32 bits: 4294967295 is 2^32 - 1 and passes, one more
  // is refused rather than wrapped.
  const Case cases[] = {
      {"0.4.9", up::Version{0, 4, 9}},
      {"  v0.4.10 \n", up::Version{0, 4, 10}},
      {"vv1.2.3", up::Version{1, 2, 3}},
      {"+1.+2.3", up::Version{1, 2, 3}},
      {"4294967295.0.0", up::Version{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1..3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(up::parse_ver(c.text), c.want) << c.text;
  // Versions compare part by part as numbers. Compared as text, "0.4.10" would come before
  // "0.4.9", since '1' sorts before '9', and the update would never be offered.
  EXPECT_LT(*up::parse_ver("0.4.9"), *up::parse_ver("0.4.10"));
}

TEST(Manifest, OutcomesAndRefusals) {
  LangGuard lang(true);
  // The tail of a manifest: it starts with the comma after the version and closes both the
  // platform object and the outer one.
  const std::string good = R"(,"linux_x86_64":{"desktop":"https://h/x/Q-1.dmg","desktop_sha256":"ab"}})";
  struct Case {
    std::string body;
    // Empty when the manifest must be refused; `error` then holds the key of the expected message,
    // and is null otherwise.
    std::optional<up::CheckOutcome> want;
    const char* error;
  };
  // The version is judged first: 0.3.99 with a null platform is simply up to date, while 0.5.0
  // with the same null is refused. For a newer version, a platform key that is absent means
  // pending, but one that is present and unusable is an error. An empty or non-string digest
  // counts as none given. In these raw strings \n is JSON's escape, so the parsed version does end
  // in a line feed.
  const Case cases[] = {
      {R"({"version":"0.4.9")" + good, up::UpToDate{}, nullptr},
      {R"({"version":"0.3.99","linux_x86_64":null})", up::UpToDate{}, nullptr},
      {R"({"version":"0.4.8"})", up::UpToDate{}, nullptr},
      {R"({"version":"0.4.10")" + good, up::Newer{{"0.4.10", "https://h/x/Q-1.dmg", "ab"}}, nullptr},
      {R"({"version":"0.5.0","linux_x86_64":{"desktop":"https://h/a","desktop_sha256":""}})",
       up::Newer{{"0.5.0", "https://h/a", std::nullopt}}, nullptr},
      // The version names the installer's file: a plain number only.
      {R"({"version":" v0.5.0\n","linux_x86_64":{"desktop":"https://h/a"}})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"v0.5.0","linux_x86_64":{"desktop":"https://h/a"}})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0/../x","linux_x86_64":{"desktop":"https://h/a"}})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":{"desktop":"https://h/a","desktop_sha256":7}})",
       up::Newer{{"0.5.0", "https://h/a", std::nullopt}}, nullptr},
      {R"({"version":"0.4.10","other":1})", up::PendingPlatform{"0.4.10"}, nullptr},
      {"not json", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":5})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"V0.5.0"})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5"})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0-rc1"})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":null})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":"x"})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":{}})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":{"desktop":""}})", std::nullopt, "update.err.bad_manifest"},
      {R"({"version":"0.5.0","linux_x86_64":{"desktop":"http://h/a.dmg"}})", std::nullopt, "update.err.insecure_url"},
      {R"({"version":"0.5.0","linux_x86_64":{"desktop":"HTTPS://h/a.dmg"}})", std::nullopt, "update.err.insecure_url"},
      // Nesting past the readers' depth limit never reaches the parser.
      {R"({"version":"0.5.0","x":)" + std::string(300, '[') + std::string(300, ']') + "}", std::nullopt,
       "update.err.bad_manifest"},
  };
  for (const auto& c : cases) {
    auto got = up::read_manifest(c.body, "0.4.9");
    if (c.want) {
      // Fatal on failure, because the next line dereferences the value.
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error;
      EXPECT_EQ(*got.value, *c.want) << c.body;
    } else {
      EXPECT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error, en(c.error)) << c.body;
    }
  }
}

// A build without a release host has no manifest address: the check fails
// at once and sends nothing.
TEST(Manifest, NoAddressNoRequest) {
  LangGuard lang(true);
  // source() hands out the updater's one shared settings object, so a change outlives the test
  // unless the copy is put back.
  const up::Source saved = up::source();
  up::source().manifest_url.clear();
  EXPECT_EQ(up::check("0.4.9").error, en("update.err.network"));
  up::source() = saved;
}

TEST(FileSuffix, Table) {
  // The query and fragment are cut off before the suffix is sought, and only the last path segment
  // counts, so the dot in "d.x/" is ignored. Twelve characters after the dot are kept, thirteen
  // give no suffix. A .tar before the last extension is kept with it, unless nothing stands before
  // it: ".tar.gz" gives ".gz".
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/d/Installer-0.5.0.dmg?sig=a.b#frag.c", ".dmg"},
      {"https://h/d/installer", ""},
      {"https://h/d/installer.", ""},
      {"https://h/d/a.abcdefghijkl", ".abcdefghijkl"},
      {"https://h/d/a.abcdefghijklm", ""},
      {"https://h/d.x/file.tar.gz", ".tar.gz"},
      {"https://h/d/quorvex-desktop-0.5.0-linux-x86_64.tar.xz?x=1", ".tar.xz"},
      {"https://h/d/.tar.gz", ".gz"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(up::file_suffix(url), want) << url;
}

// A TLS server with the manifest and an installer, and the updater pointed at it.
class UpdaterHttps : public ::testing::Test {
 protected:
  // The server is not started here: each test registers its handlers first and then calls start()
  // itself.
  void SetUp() override {
    saved_ = up::source();
    up::source().manifest_url = server_.url("/quorvex/version.json");
  }
  // Puts back the whole object, so a test may also change the size limit or the address without
  // restoring them.
  void TearDown() override { up::source() = saved_; }
  // Without a sum, the download fetches the digest from the installer's address with .sha256
  // appended.
  up::Release release(const std::string& path, std::optional<std::string> sum) {
    return {"0.5.0", server_.url(path), std::move(sum)};
  }

  LangGuard lang_{true};
  TempHome home_;
  // Must stay declared before ca_, whose initialiser asks it for the CA file: members are
  // initialised in the order of declaration.
  TlsServer server_;
  // The test CA is trusted the way curl's tool takes one, and only so.
  ScopedEnv ca_{"CURL_CA_BUNDLE", server_.ca_file()};
  // Unset, so that a value from the machine running the tests cannot decide which certificates are
  // accepted.
  ScopedEnv cert_file_{"SSL_CERT_FILE", std::nullopt};
  up::Source saved_;
  // 5009 bytes: 5000 fillers and the nine letters of "installer".
  const std::string body_ = std::string(5000, 'x') + "installer";
};

TEST_F(UpdaterHttps, CheckReadsTheManifestOverTls) {
  server_.get("/quorvex/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"0.4.10"})", "application/json");
  });
  server_.start();
  auto got = up::check("0.4.9");
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(*got.value, up::CheckOutcome{up::PendingPlatform{"0.4.10"}});

  // The same server is refused without the test CA: the certificate is checked
  // against the system's store, and SSL_CERT_FILE stands in for the unset
  // CURL_CA_BUNDLE.
  ca_.set(std::nullopt);
  EXPECT_EQ(up::check("0.4.9").error, en("update.err.network"));
  cert_file_.set(server_.ca_file());
  EXPECT_TRUE(up::check("0.4.9").ok());
  // SSL_CERT_FILE still names the right CA here, yet the check fails: CURL_CA_BUNDLE takes
  // precedence, and a missing file there does not fall back to the other variable.
  ca_.set((home_.path() / "none.pem").string());
  EXPECT_EQ(up::check("0.4.9").error, en("update.err.network"));
}

TEST_F(UpdaterHttps, NetworkFailures) {
  server_.get("/missing.json", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server_.get("/big.json", [](const httplib::Request&, httplib::Response& res) {
    // One byte over 1 MiB, and nothing but spaces: had the body reached the parser, the error
    // would be the one for a bad manifest instead of the network one.
    res.set_content(std::string((1u << 20) + 1, ' '), "application/json");
  });
  server_.get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/quorvex/version.json");
  });
  server_.get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/quorvex/version.json"));
  });
  server_.get("/quorvex/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"0.4.9"})", "application/json");
  });
  server_.start();
  for (const char* path : {"/missing.json", "/big.json", "/to-http"}) {
    up::source().manifest_url = server_.url(path);
    EXPECT_EQ(up::check("0.4.9").error, en("update.err.network")) << path;
  }
  // A redirect as such is followed, as long as it leads to https. The version served there equals
  // the installed one, so the check succeeds as up to date.
  up::source().manifest_url = server_.url("/to-https");
  EXPECT_TRUE(up::check("0.4.9").ok());
  up::source().manifest_url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/quorvex/version.json";
  EXPECT_EQ(up::check("0.4.9").error, en("update.err.network"));
}

TEST_F(UpdaterHttps, DownloadVerifiesBeforeWriting) {
  const std::string body = body_;
  const std::string digest = sha(body);
  std::string upper = digest;
  // Changes only the digits a to f. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The handlers hold copies of the strings because the server belongs to the fixture and outlives
  // this function's locals.
  server_.get("/d/Q-0.5.0.dmg", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.get("/d/Q-0.5.0.dmg.sha256", [upper](const httplib::Request&, httplib::Response& res) {
    // The layout sha256sum prints: digest, two spaces, file name. Only the digest may be compared,
    // and without regard to case.
    res.set_content(upper + "  Q-0.5.0.dmg\n", "text/plain");
  });
  // No handler exists for this file's .sha256, so that request fails, and the installer must not
  // be kept unverified.
  server_.get("/d/nosum.dmg", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.get("/d/blank.dmg", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.get("/d/blank.dmg.sha256", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(" \n\t", "text/plain");
  });
  server_.start();
  const fs::path dir = up::staging_dir();

  struct Case {
    const char* name;
    up::Release rel;
    const char* error;  // nullptr: stored
  };
  const Case cases[] = {
      {"digest from the manifest", release("/d/Q-0.5.0.dmg", digest), nullptr},
      {"upper-case digest file with a name", release("/d/Q-0.5.0.dmg", std::nullopt), nullptr},
      {"wrong digest", release("/d/Q-0.5.0.dmg", std::string(64, '0')), "update.err.checksum"},
      {"no checksum file", release("/d/nosum.dmg", std::nullopt), "update.err.network"},
      {"blank checksum file", release("/d/blank.dmg", std::nullopt), "update.err.checksum_empty"},
      {"missing installer", release("/d/gone.dmg", digest), "update.err.network"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a file stored by an earlier case cannot pass for,
    // or spoil, the result of this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto got = up::download_and_verify(c.rel, dir);
    if (!c.error) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error;
      // The stored name is built from the release's version and the address's suffix; the server's
      // own name, Q-0.5.0.dmg, is not used.
      EXPECT_EQ(*got.value, dir / "quorvex-desktop-0.5.0.dmg") << c.name;
      EXPECT_EQ(quorvex::testing::read_file(*got.value), body) << c.name;
      EXPECT_EQ(names(dir), std::vector<std::string>{"quorvex-desktop-0.5.0.dmg"}) << c.name;
    } else {
      EXPECT_EQ(got.error, en(c.error)) << c.name;
      EXPECT_TRUE(names(dir).empty()) << c.name;  // not even a part file
    }
  }
}

// The row's progress is the share of the announced length; a download that
// ends before it says so, and leaves nothing behind.
TEST_F(UpdaterHttps, ProgressAndADownloadCutShort) {
  const std::string body = body_;
  server_.get("/d/whole.tar.gz", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/gzip");
  });
  server_.get("/d/cut.tar.gz", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/gzip",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection drops halfway
                               // The full 5009 bytes are announced but only 2504 sent; the next
                               // call comes with a nonzero offset and ends the transfer.
                               sink.write(body.data(), body.size() / 2);
                               return true;
                             });
  });
  server_.start();
  const fs::path dir = up::staging_dir();
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  auto got = up::download_and_verify(release("/d/whole.tar.gz", sha(body)), dir,
                                     [&](uint64_t received, uint64_t total) { seen.emplace_back(received, total); });
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.value->filename(), "quorvex-desktop-0.5.0.tar.gz") << "the archive keeps both extensions";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(uint64_t(body.size()), uint64_t(body.size())));
  // Equal neighbours are allowed: progress may repeat a value but must not go back.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);

  // Clears the archive just stored, so that the emptiness checked below speaks for the cut
  // download alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto cut = up::download_and_verify(release("/d/cut.tar.gz", sha(body)), dir);
  // The partial body would fail the checksum as well; the missing length has to be reported first,
  // with its own message.
  EXPECT_EQ(cut.error, en("update.err.short"));
  EXPECT_TRUE(names(dir).empty());
  // A version that is not a plain number never names a file.
  up::Release odd = release("/d/whole.tar.gz", sha(body));
  // The address and digest stay valid, so the version alone causes the refusal. Put into a file
  // name, it would lead out of the staging folder.
  odd.version = "0.5.0/../../x";
  EXPECT_EQ(up::download_and_verify(odd, dir).error, en("update.err.bad_manifest"));
  EXPECT_TRUE(names(dir).empty());
}

TEST_F(UpdaterHttps, SizeLimitIsInclusive) {
  const std::string body = body_;
  server_.get("/d/a.dmg", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.start();
  const fs::path dir = up::staging_dir();
  // The digest is right both times, so the limit alone decides: 5009 bytes pass a limit of 5009
  // and are refused at 5008.
  up::source().max_installer = body.size();
  EXPECT_TRUE(up::download_and_verify(release("/d/a.dmg", sha(body)), dir).ok());
  up::source().max_installer = body.size() - 1;
  EXPECT_EQ(up::download_and_verify(release("/d/a.dmg", sha(body)), dir).error, en("update.err.too_large"));
}

TEST(StagingDir, CleansOnlyInstallers) {
  TempHome home;
  const fs::path dir = home.product() / "updates";
  for (const char* n : {"quorvex-desktop-0.4.0.dmg", ".quorvex-desktop-0.5.0.dmg.part", "notes.txt", "quorvex.log"})
    quorvex::testing::write_file(dir / n, "x");
  // A folder with the installer prefix must go as well, contents or not, while quorvex.log shares
  // only part of the prefix and stays.
  fs::create_directories(dir / "quorvex-desktop-old");
  // The call itself does the cleaning, so the folder may be listed only after it.
  EXPECT_EQ(up::staging_dir(), dir);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"notes.txt", "quorvex.log"}));
}

TEST(StagingDir, WithoutAHomeUsesTheTemporaryFolderUntouched) {
  TempDir tmp;
  // The name matches what is cleaned out of the product's own folder; in the shared temporary
  // folder it has to survive.
  quorvex::testing::write_file(tmp.path() / "quorvex-desktop-1.0.0.dmg", "keep");
  const char* old_home = std::getenv("HOME");
  // Copied at once, since changing the environment may invalidate the pointer getenv returned. The
  // pointer is used afterwards only to tell an unset variable from an empty one.
  const std::string saved_home = old_home ? old_home : "";
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path got = up::staging_dir();
  // The environment is restored before the results are checked; a HOME that was unset stays unset.
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_EQ(got, tmp.path());
  EXPECT_TRUE(fs::exists(tmp.path() / "quorvex-desktop-1.0.0.dmg"));
}

}  // namespace

}  // namespace updater_test
