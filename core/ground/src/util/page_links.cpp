/*
 * Keeps one process-wide base address behind a reader-writer lock and derives from it the
 * directory endpoint, the site page links and the web form of app links. Endpoints go through
 * normalize_page_url, whereas links are assembled as plain text after a look at the scheme; of the
 * link builders only data_page_url applies the URL policy first. Before the first store the
 * address is empty, so site links are none and app links come back unchanged.
 */
#include "util/page_links.h"

#include <mutex>
#include <shared_mutex>

#include "text/text_rules.h"

#ifndef TOLVENAR_PAGE_BASE_URL
#define TOLVENAR_PAGE_BASE_URL "https://tolvenar.example"
#endif

namespace tolvenar::util {

namespace {

constexpr std::string_view APP_LINK_PREFIX = "tolvenar://";
constexpr std::string_view USUARIOS_PATH = "api/usuarios";

struct PageBase {
    std::shared_mutex mutex;
    std::string text;
};

// Built on the first call, which C++ makes safe between threads, so no caller depends on static
// initialisation order.
PageBase& page_base() {
    static PageBase base;
    return base;
}

bool is_web_address(std::string_view text) {
    return text::starts_with_ignoring_ascii_case(text, "https://") || text::starts_with_ignoring_ascii_case(text, "http://");
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text::equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::string_view built_in_page_base_url() { return TOLVENAR_PAGE_BASE_URL; }

bool is_placeholder_page(std::string_view page) {
    page = text::trim_white_space(page);
    if (page.empty()) page = text::trim_white_space(built_in_page_base_url());
    if (!is_web_address(page)) return false;
    std::string_view host = page.substr(page.find("://") + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    host = host.substr(0, host.find(':'));
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    for (const std::string_view reserved : {"example", "invalid", "test"}) {
        if (!ends_with_ignoring_case(host, reserved)) continue;
        // The match must be the whole host or start after a dot: "notexample" has "t" before the
        // suffix and does not count. The equal-size case comes first, which keeps the index from
        // going below zero.
        if (host.size() == reserved.size() || host[host.size() - reserved.size() - 1] == '.') return true;
    }
    return false;
}

void set_page_base_url(std::string_view text) {
    std::string value(text::trim_white_space(text));
    if (value.empty()) value = std::string(text::trim_white_space(built_in_page_base_url()));
    PageBase& base = page_base();
    // The text is trimmed before the lock is taken, so readers wait only for the move.
    std::unique_lock lock(base.mutex);
    base.text = std::move(value);
}

std::string page_base_url() {
    PageBase& base = page_base();
    std::shared_lock lock(base.mutex);
    return base.text;
}

Result<SharedPageEndpoint, CoreError> usuarios_api_url() {
    SharedPageEndpoint page = TRY(normalize_page_url(page_base_url()));
    // The normalised address ends in "/" with no query or fragment, so the
    // relative path resolves by appending it.
    SharedPageEndpoint directory = page->at(page->url() + std::string(USUARIOS_PATH));
    if (!directory) return fail(CoreError::detail("the HTTPS client could not be created"));
    return directory;
}

// The cache has no lock of its own, so its owner must not call this from two threads at once.
// Failures are not remembered: an unusable address is normalised again on each call, and going
// back to the earlier address finds its endpoint still there.
SharedPageEndpoint page_base_url_cached(PageEndpointCache& cache) {
    std::string text = page_base_url();
    if (cache.endpoint && cache.text == text) return cache.endpoint;
    auto made = normalize_page_url(text);
    if (!made) return nullptr;
    cache.text = std::move(text);
    cache.endpoint = made.release_value();
    return cache.endpoint;
}

std::optional<std::string> site_root_url(std::string_view text) {
    if (!is_web_address(text)) return std::nullopt;
    std::string_view root = text.substr(0, text.find_first_of("?#"));
    // A page of the site names its folder: the links go beside it.
    if (root.size() > 4 && ends_with_ignoring_case(root, ".html")) {
        if (const std::size_t slash = root.rfind('/'); slash != std::string_view::npos) root = root.substr(0, slash + 1);
    }
    std::string link(root);
    // The scheme check has passed, so the link is not empty and back() is valid.
    if (link.back() != '/') link += '/';
    return link;
}

namespace {

std::optional<std::string> site_page_url(std::string_view base, std::string_view page, std::string_view section,
                                         std::size_t language) {
    std::optional<std::string> link = site_root_url(base);
    if (!link) return std::nullopt;
    *link += page;
    *link += "?lang=";
    *link += PAGE_LANGUAGE_CODES[language < PAGE_LANGUAGE_CODES.size() ? language : 0];
    *link += '#';
    *link += section;
    return link;
}

}  // namespace

std::optional<std::string> legal_page_url(std::string_view section, std::size_t language) {
    return site_page_url(page_base_url(), "legal.html", section, language);
}

std::optional<std::string> data_page_url(std::string_view section, std::size_t language) {
    // One copy serves both the policy check and the link, so a store from another thread in
    // between cannot swap in an unchecked address.
    const std::string base = page_base_url();
    if (!url_text_allowed(text::trim_white_space(base))) return std::nullopt;
    return site_page_url(base, "datos.html", section, language);
}

std::string web_link_for_app_link(std::string_view text) {
    PageBase& base = page_base();
    // Held until the link is built, because the views below point into the stored text.
    std::shared_lock lock(base.mutex);
    const std::string_view page = base.text;
    if (!is_web_address(page) || !text.starts_with(APP_LINK_PREFIX)) return std::string(text);
    const std::string_view head = page.substr(0, page.find('#'));
    std::string link(head);
    if (link.empty() || link.back() != '/') link += '/';
    link += '#';
    link += text.substr(APP_LINK_PREFIX.size());
    return link;
}

}  // namespace tolvenar::util
