/*
 * Checks the stored base address and everything derived from it, mostly with tables of rows: each
 * row stores a base, then compares the results with the expected texts. The address is shared by
 * the whole process, so the fixture saves it before a test and stores it again afterwards.
 * Endpoints are only built and inspected; no request is sent, so the hosts need not exist.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/page_links.h"

namespace tolvenar::util {
namespace {

// The address is process-wide: each test puts back what it found.
class PageLinks : public ::testing::Test {
protected:
    // Runs even after a fatal ASSERT has left the test body early, so a failed row does not leak
    // its address into the next test.
    void TearDown() override { set_page_base_url(m_before); }
    // Initialised when the fixture is constructed, before the body can store anything; GoogleTest
    // constructs a new fixture for each test.
    std::string m_before = page_base_url();
};

TEST_F(PageLinks, StoresTheTrimmedAddressAndFallsBackToTheBuiltInOne) {
    struct Row {
        const char* name;
        std::string typed;
        std::string stored;
    };
    // The expected value comes from the build's own setting, so the rows hold for another address
    // too, provided that it has no white space around it: the setter trims the fallback as well.
    const std::string built_in(built_in_page_base_url());
    const Row rows[] = {
        {"empty", "", built_in},
        {"blank", " \t\n ", built_in},
        {"spaces around", "  https://pages.example/sub/ \n", "https://pages.example/sub/"},
        {"kept as typed though unusable", "ftp://x", "ftp://x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_page_base_url(row.typed);
        EXPECT_EQ(page_base_url(), row.stored);
    }
    EXPECT_TRUE(built_in.starts_with("https://"));
}

TEST_F(PageLinks, AppLinksBecomeWebLinksOnlyUnderAWebBase) {
    struct Row {
        const char* name;
        const char* base;
        const char* text;
        const char* link;
    };
    const Row rows[] = {
        {"no path", "https://pages.example", "tolvenar://sala/ABC", "https://pages.example/#sala/ABC"},
        {"ends in a slash", "https://pages.example/", "tolvenar://sala/ABC", "https://pages.example/#sala/ABC"},
        {"fragment replaced, query kept", "http://127.0.0.1:8/p?q=1#old", "tolvenar://x",
         "http://127.0.0.1:8/p?q=1/#x"},
        {"upper-case scheme of the base", "HTTPS://Pages.example", "tolvenar://y", "HTTPS://Pages.example/#y"},
        {"upper-case product word is no app link", "https://pages.example", "TOLVENAR://sala/ABC",
         "TOLVENAR://sala/ABC"},
        {"a code passes through", "https://pages.example", "ABCD-EFGH", "ABCD-EFGH"},
        {"base that is not a web address", "ftp://pages.example", "tolvenar://sala/ABC", "tolvenar://sala/ABC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_page_base_url(row.base);
        EXPECT_EQ(web_link_for_app_link(row.text), row.link);
    }
}

// The directory path is appended to the whole normalised path, so a file name such as "index.html"
// stays and acts as a folder. Plain http gets through only for the loopback host; the same scheme
// on "pages.example" must give the error.
TEST_F(PageLinks, TheNameDirectoryLiesUnderTheCheckedBase) {
    struct Row {
        const char* name;
        const char* base;
        std::optional<std::string> directory;  // none: the directory is down
    };
    const Row rows[] = {
        {"root", "https://pages.example", "https://pages.example/api/usuarios"},
        {"a folder", " https://pages.example/sub/ ", "https://pages.example/sub/api/usuarios"},
        {"a file name is kept", "https://pages.example/docs/index.html",
         "https://pages.example/docs/index.html/api/usuarios"},
        {"query and fragment dropped", "http://127.0.0.1:8080/p?q=1#f", "http://127.0.0.1:8080/p/api/usuarios"},
        {"plain http to a host of the net", "http://pages.example/", std::nullopt},
        {"another scheme", "ftp://pages.example/", std::nullopt},
        {"no address at all", "not a url", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_page_base_url(row.base);
        auto directory = usuarios_api_url();
        if (!row.directory) {
            // A fatal check, since error() may be read only from a failed result; it also ends the
            // remaining rows.
            ASSERT_FALSE(directory);
            EXPECT_EQ(directory.error().kind(), CoreError::Kind::DirectoryUnavailable);
            // A failed result holds no endpoint, so the checks that dereference it are skipped.
            continue;
        }
        ASSERT_TRUE(directory) << to_text(directory.error());
        EXPECT_EQ((*directory)->url(), *row.directory);
        EXPECT_NE((*directory)->client().handle(), nullptr);
    }
}

TEST_F(PageLinks, LegalLinksSitBesideTheSitePagesOfAWebBase) {
    struct Row {
        const char* name;
        const char* base;
        std::optional<std::string> root;
        std::size_t language;
        std::optional<std::string> terms;  // the "terminos" link
    };
    const Row rows[] = {
        {"a page with query and fragment", "https://pages.example/a/b.html?x=1#y", "https://pages.example/a/", 0,
         "https://pages.example/a/legal.html?lang=en#terminos"},
        {"an upper-case file name, the rest keeps its case", "https://Pages.example/Docs/INDEX.HTML",
         "https://Pages.example/Docs/", 1, "https://Pages.example/Docs/legal.html?lang=es#terminos"},
        {"no path gains one slash", "HTTP://127.0.0.1:8080", "HTTP://127.0.0.1:8080/", 5,
         "HTTP://127.0.0.1:8080/legal.html?lang=it#terminos"},
        {"plain http to any host still links", "http://pages.example/sub/", "http://pages.example/sub/", 4,
         "http://pages.example/sub/legal.html?lang=pt#terminos"},
        {"the bare scheme", "http://", "http://", 2, "http://legal.html?lang=fr#terminos"},
        {"a language out of range is English", "https://pages.example/", "https://pages.example/", 99,
         "https://pages.example/legal.html?lang=en#terminos"},
        {"another scheme", "ftp://pages.example/", std::nullopt, 0, std::nullopt},
        {"no address", "pages.example", std::nullopt, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Takes the row's text directly, while legal_page_url reads the stored copy; both see the
        // same text because no row has outer white space.
        EXPECT_EQ(site_root_url(row.base), row.root);
        set_page_base_url(row.base);
        EXPECT_EQ(legal_page_url("terminos", row.language), row.terms);
    }
    set_page_base_url("https://pages.example/docs/index.html");
    EXPECT_EQ(legal_page_url("privacidad", 3), "https://pages.example/docs/legal.html?lang=de#privacidad");
}

TEST_F(PageLinks, EachBaseGivesItsFourDerivedLinks) {
    struct Row {
        const char* base;
        std::optional<std::string> directory, root, legal, data;
    };
    const Row rows[] = {
        {"https://h/", "https://h/api/usuarios", "https://h/", "https://h/legal.html?lang=es#privacidad",
         "https://h/datos.html?lang=es#TOKEN"},
        {"https://h/sub/", "https://h/sub/api/usuarios", "https://h/sub/", "https://h/sub/legal.html?lang=es#privacidad",
         "https://h/sub/datos.html?lang=es#TOKEN"},
        {"https://h:8443/a/index.html", "https://h:8443/a/index.html/api/usuarios", "https://h:8443/a/",
         "https://h:8443/a/legal.html?lang=es#privacidad", "https://h:8443/a/datos.html?lang=es#TOKEN"},
        {"http://[::1]:8080/", "http://[::1]:8080/api/usuarios", "http://[::1]:8080/",
         "http://[::1]:8080/legal.html?lang=es#privacidad", "http://[::1]:8080/datos.html?lang=es#TOKEN"},
        // The data token would travel in the clear to any host: no data link.
        {"http://any-host/", std::nullopt, "http://any-host/", "http://any-host/legal.html?lang=es#privacidad",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base);
        set_page_base_url(row.base);
        auto directory = usuarios_api_url();
        // A failed result is turned into an empty optional, so one comparison covers rows with and
        // without a directory.
        EXPECT_EQ(directory ? std::optional<std::string>((*directory)->url()) : std::nullopt, row.directory);
        EXPECT_EQ(site_root_url(row.base), row.root);
        EXPECT_EQ(legal_page_url("privacidad", 1), row.legal);
        EXPECT_EQ(data_page_url("TOKEN", 1), row.data);
    }
}

// Compares pointers, not addresses: an equal pointer shows that the endpoint was reused and not
// built again from the same text.
TEST_F(PageLinks, TheCachedEndpointLastsUntilTheAddressChanges) {
    PageEndpointCache cache;
    set_page_base_url("https://h/");
    const SharedPageEndpoint first = page_base_url_cached(cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(page_base_url_cached(cache), first);
    // Plain http to a host that is not loopback is refused, so this call yields no endpoint and
    // must leave the cache untouched.
    set_page_base_url("http://any-host/");
    EXPECT_EQ(page_base_url_cached(cache), nullptr);
    EXPECT_EQ(cache.endpoint, first);  // kept for the next try
    set_page_base_url("https://other/");
    const SharedPageEndpoint second = page_base_url_cached(cache);
    ASSERT_TRUE(second);
    // The first endpoint is still held here, so a new one cannot share its pointer by chance.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->url(), "https://other/");
}

}  // namespace
}  // namespace tolvenar::util
