// tarnwick-cli with the graphical client's data (the site file of the program home: sites,
// --site, credentials by host address; the settings file), with .netrc and TARNWICK_PASSWORD
// for the passwords a URL leaves out, and with non-ASCII names (against pyftpdlib, which
// announces UTF8).
#include <gtest/gtest.h>

#include <regex>

#include "cli_fixture.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using CliSitesTest = CliTest;

TEST_F(CliSitesTest, SitesListsTheSiteFileButNoPassword) {
    SiteSetting mirror = Site("Mirror", "ftp.example.org", 2121, "bob", "hunter2", kLoginNormal);
    mirror.passive = 1;
    SiteSetting odd = Site("odd\x1b[2J", "10.0.0.1", 21, "anonymous", "", kLoginAnonymous);
    WriteSites({mirror, odd});

    const CliResult result = Run({"sites"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Mirror\tftp.example.org\t2121\tbob\tnormal\tpassive\n"
              "odd?[2J\t10.0.0.1\t21\tanonymous\tanonymous\tactive\n");
    EXPECT_EQ(result.err, "");
}

// Whose login the server sees, for each way of naming the credentials: the URL, the options,
// the site file (by host address or --site), a .netrc private to its owner, TARNWICK_PASSWORD,
// or anonymous with the password from the graphical client's settings file, which the client
// never writes.
TEST_F(CliSitesTest, CredentialsComeFromTheUrlTheOptionsTheSiteFileNetrcOrAnonymous) {
    WriteSettings("AnonymousPass=cli@example.org\n");
    const std::string settings = ReadFile(SettingsFile());
    const std::string url = "ftp://127.0.0.1:PORT/pub", t = "ftp://t@127.0.0.1:PORT/pub";
    const std::string m = "machine 127.0.0.1 ", netrc = m + "login t password secret\n";
    const std::string wrong = m + "login t password no\n";
    const std::vector<std::string> secretEnv{"TARNWICK_PASSWORD=secret"},
        wrongEnv{"TARNWICK_PASSWORD=wrong"};

    struct Case {
        std::vector<std::string> args;  // "PORT" becomes the server's port
        std::string user, password;
        bool siteForHost = true;  // site.dat names the server's address
        std::string netrc = {};
        bool othersMayRead = false;  // then the .netrc is not used, with a warning
        std::vector<std::string> environment = {};
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"ls", url + "/"}, "u", "p"},                        // the site of the host
        {{"--site", "LOCAL", "ls", "pub"}, "u", "p"},         // by name, any case
        {{"ls", "ftp://u@127.0.0.1:PORT/pub"}, "u", "p"},     // the site's password
        {{"ls", "ftp://x:y@127.0.0.1:PORT/pub"}, "x", "y"},   // the URL first
        {{"ls", "ftp://x@127.0.0.1:PORT/pub"}, "x", ""},      // another user: none
        {{"--user", "x", "--password", "y", "ls", url}, "x", "y"},
        {{"ls", url}, "anonymous", "cli@example.org", false},
        {{"ls", t}, "t", "secret", false, netrc},
        {{"ls", t}, "t", "", false, netrc, true},
        {{"ls", url}, "t", "secret", false, "machine x login a password b\ndefault login t password secret"},
        {{"ls", t}, "t", "secret", false, "macdef i\n" + wrong + "\n" + m + "login t password \"se\\cret\""},
        {{"ls", t}, "t", "secret", false, m + "login other password no\n", false, secretEnv},  // then the environment
        {{"ls", t}, "t", "secret", false, m + "password secret\n", false, wrongEnv},  // the .netrc first
        {{"ls", "ftp://t:secret@127.0.0.1:PORT/pub"}, "t", "secret", false, wrong, false, wrongEnv},  // the URL first
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + c.netrc);
        ScriptedFtpServer server;
        const std::string port = std::to_string(server.Port());
        std::vector<SiteSetting> sites{Site("other", "127.0.0.2", 21, "z", "zz", kLoginNormal)};
        if (c.siteForHost) {
            SiteSetting local = Site("local", "127.0.0.1", server.Port(), "u", "p", kLoginNormal);
            local.defremotedir = "/";
            local.passive = 1;
            sites.push_back(local);
        }
        WriteSites(sites);
        fs::remove(scratch / ".netrc");
        if (!c.netrc.empty()) {
            WriteFile(scratch / ".netrc", c.netrc);
            fs::permissions(scratch / ".netrc", c.othersMayRead
                                                    ? fs::perms::owner_read | fs::perms::others_read
                                                    : fs::perms::owner_read);
        }
        ScriptLogin(server, "/pub", c.user, c.password);
        server.Expect("pasv").Passive();
        server.Expect("list").Reply("150 here\r\n").SendData("").Reply("226 done\r\n");
        server.Expect("quit").Reply("221 bye\r\n");

        std::vector<std::string> args = c.args;
        for (std::string& arg : args) arg = std::regex_replace(arg, std::regex("PORT"), port);
        const CliResult result = Run(args, c.environment);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(server.WaitDone(5s)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(result.err.find("may be read or changed by group or others; not using") !=
                      std::string::npos,
                  c.othersMayRead);
    }
    EXPECT_EQ(ReadFile(SettingsFile()), settings);
}

// A UTF-8 name keeps its bytes through upload, listing and download, whether the listing
// comes from MLSD or from LIST. The URL writes the space as an escape.
class CliUtf8Test : public CliTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CliUtf8Test, NonAsciiNamesRoundTrip) {
    const std::string name = "Gr\u00fc\u00dfe \u20ac.txt";
    RealFtpServer server("127.0.0.1", {}, GetParam());
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string url =
        "ftp://tarnwick:secret@127.0.0.1:" + std::to_string(server.Port()) + "/";
    WriteSettings("TextFileExtension=none\n");  // every file in binary: bytes compare
    const std::string payload = Pattern(5000);
    WriteFile(scratch / name, payload);

    CliResult put = Run({"put", (scratch / name).string(), url});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(ReadFile(server.Root() / name) == payload);
    CliResult listed = Run({"-v", "ls", url});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\t" + name), std::string::npos) << listed.out;
    // pyftpdlib announces UTF8 but refuses OPTS UTF8 ON: logged, not a failure.
    EXPECT_NE(listed.err.find("The server refused UTF-8 names"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find(GetParam() ? "Command:>\tmlsd" : "Command:>\tlist"),
              std::string::npos);
    const fs::path down = scratch / "down";
    fs::create_directories(down);
    CliResult got = Run({"get", url + "Gr\u00fc\u00dfe%20\u20ac.txt", down.string()});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(ReadFile(down / name) == payload);
}

INSTANTIATE_TEST_SUITE_P(Listings, CliUtf8Test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mlsd" : "List"; });

}  // namespace
}  // namespace tarnwick::test
