// Splitting and building URLs.
#include "listing/url.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct GoodUrl {
    const char* text;
    ServiceType service;
    const char* server;
    const char* path;
    int port;
    const char* user;
    const char* password;
};

TEST(UrlTest, SplitsWellFormedUrls) {
    const GoodUrl cases[] = {
        {"ftp://host", kServiceFtp, "host", "/", 21, "", ""},
        {"ftp://host/pub/x", kServiceFtp, "host", "/pub/x", 21, "", ""},
        {"ftp://anna@host/pub", kServiceFtp, "host", "/pub", 21, "anna", ""},
        {"ftp://anna:secret@host:2121/pub/x/", kServiceFtp, "host", "/pub/x/", 2121, "anna",
         "secret"},
        {"ftp://host:2121", kServiceFtp, "host", "/", 2121, "", ""},
        {"ftp://host:/x", kServiceFtp, "host", "/x", 21, "", ""},  // empty port: default
        {"ftp://a:p@ss@w@host/x", kServiceFtp, "host", "/x", 21, "a", "p@ss@w"},
        {"ftp://a:b:c@host/x", kServiceFtp, "host", "/x", 21, "a", "b:c"},
        {"ftp://u%40x:p%3aw%zz@host/a%20b", kServiceFtp, "host", "/a%20b", 21, "u@x", "p:w%zz"},
        {"ftp://[::1]:2121/x", kServiceFtp, "::1", "/x", 2121, "", ""},
        {"ftp://u:p@[fe80::1%eth0]/", kServiceFtp, "fe80::1%eth0", "/", 21, "u", "p"},
        {"ftp://[::ffff:127.0.0.1]", kServiceFtp, "::ffff:127.0.0.1", "/", 21, "", ""},
        {"FTP://Host.Example/Pub", kServiceFtp, "Host.Example", "/Pub", 21, "", ""},
        {"  ftp://host/a b\r", kServiceFtp, "host", "/a b", 21, "", ""},
        {"http://www.example.com/index.html", kServiceHttp, "www.example.com", "/index.html", 80,
         "", ""},
        {"https://h", kServiceHttps, "h", "/", 443, "", ""},
        {"gopher://h/1", kServiceGopher, "h", "/1", 70, "", ""},
        {"file:///home/u/x", kServiceFile, "", "/home/u/x", 0, "", ""},
        {"sftp://h:22/x", kServiceOther, "h", "/x", 22, "", ""},
        {"svn+ssh://h/x", kServiceOther, "h", "/x", 0, "", ""},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        ASSERT_TRUE(ParseUrl(c.text, parts)) << c.text;
        EXPECT_EQ(parts.service, c.service) << c.text;
        EXPECT_EQ(parts.server, c.server) << c.text;
        EXPECT_EQ(parts.path, c.path) << c.text;
        EXPECT_EQ(parts.port, c.port) << c.text;
        EXPECT_EQ(parts.user, c.user) << c.text;
        EXPECT_EQ(parts.password, c.password) << c.text;
    }
}

TEST(UrlTest, RefusesMalformedUrls) {
    const char* cases[] = {
        "",
        "host/pub",
        "ftp:/host/x",
        "://host/x",
        "1ftp://host/x",
        "f tp://host/x",
        "ftp://",
        "ftp:///x",
        "ftp://user:pw@/x",
        "ftp://host:0/x",
        "ftp://host:65536/x",
        "ftp://host:99999999999/x",
        "ftp://host:-1/x",
        "ftp://host:21a/x",
        "ftp://host:21:22/x",
        "ftp://ho st/x",
        "ftp://ho\tst/x",
        "ftp://host\\x/y",
        "ftp://[::1/x",
        "ftp://[::1]x/y",
        "ftp://[]/x",
        "ftp://[xyz]/x",
        "ftp://[12.0.0.1]/x",
        "ftp://[::1%]/x",
        "ftp://::1/x",
    };
    for (const char* text : cases) {
        UrlParts parts;
        EXPECT_FALSE(ParseUrl(text, parts)) << text;
        EXPECT_FALSE(IsFtpUrl(text)) << text;
        EXPECT_EQ(UrlServiceType(text), kServiceUnknown) << text;
    }
}

TEST(UrlTest, ServiceTypeQueries) {
    EXPECT_TRUE(IsFtpUrl("ftp://host/x"));
    EXPECT_TRUE(IsFtpUrl("ftp://host/x\r"));
    EXPECT_FALSE(IsFtpUrl("http://host/x"));
    EXPECT_EQ(UrlServiceType("http://host/x"), kServiceHttp);
    EXPECT_EQ(UrlServiceType("file:///tmp"), kServiceFile);
    EXPECT_EQ(UrlServiceType("mailto://someone"), kServiceOther);
    EXPECT_EQ(UrlServiceType("just text"), kServiceUnknown);
}

TEST(UrlTest, UrlPathAndMakeFtpUrl) {
    EXPECT_EQ(UrlPath("ftp://host"), "/");
    EXPECT_EQ(UrlPath("ftp://host/pub/x"), "/pub/x");
    EXPECT_EQ(UrlPath("ftp://"), "/");
    EXPECT_EQ(UrlPath(""), "/");

    EXPECT_EQ(MakeFtpUrl("host", "/a b/%41#"), "ftp://host/a b/%41#");
    EXPECT_EQ(MakeFtpUrl("::1", "/x"), "ftp://[::1]/x");
    EXPECT_EQ(MakeFtpUrl("[::1]", "/x"), "ftp://[::1]/x");

    // What MakeFtpUrl builds, ParseUrl takes apart again.
    UrlParts parts;
    ASSERT_TRUE(ParseUrl(MakeFtpUrl("fe80::2", "/pub/x"), parts));
    EXPECT_EQ(parts.server, "fe80::2");
    EXPECT_EQ(parts.path, "/pub/x");
}

}  // namespace
}  // namespace tarnwick
