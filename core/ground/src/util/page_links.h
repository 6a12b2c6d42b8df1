// The one base address of the web service and the site's pages: the page
// address the user configured, or the built-in site address. Requests copy
// it; shared invite links are built from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "result/result.h"
#include "util/http_client.h"

namespace tolvenar::util {

// The site address built into the program (https, no path).
std::string_view built_in_page_base_url();

// Trims the text and stores it; blank stores the built-in site address.
// Not validated: an unusable address only makes the derived requests fail.
void set_page_base_url(std::string_view text);

// A copy of the stored address; empty before the first set_page_base_url.
std::string page_base_url();

// A page address whose host is under a name reserved never to resolve
// (".example", ".invalid", ".test"), as the built-in placeholder is: a web
// link to it opens nothing, so the program's own links are handed out.
bool is_placeholder_page(std::string_view page);

// The "@" name directory's address: the stored page address, checked and
// normalised, with "api/usuarios" joined to it, and a new client. An
// unreadable or refused address is DirectoryUnavailable.
Result<SharedPageEndpoint, CoreError> usuarios_api_url();

// The endpoint of the stored address, kept by its owner (the App) and
// reused until the address text changes.
struct PageEndpointCache {
    std::optional<std::string> text;
    SharedPageEndpoint endpoint;
};
// The cached endpoint, or a new one when the address changed; none when the
// address is unusable, which leaves the cache as it was.
SharedPageEndpoint page_base_url_cached(PageEndpointCache& cache);

// The site's root for page links: the text up to its first "?" or "#", a
// last segment ending in ".html" (any case) dropped, ending in "/". None
// unless it begins with "https://" or "http://" (any case); the URL policy
// is not applied, only the scheme is looked at.
std::optional<std::string> site_root_url(std::string_view text);

// The languages of the page links, in the program's language order.
inline constexpr std::array<std::string_view, 6> PAGE_LANGUAGE_CODES = {"en", "es", "fr", "de", "pt", "it"};

// The site's legal page at a section ("terminos", "privacidad") in the
// language of that index (English when out of range): the site root of the
// stored address, "legal.html?lang=", the code, "#" and the section as
// given. None when the stored address is not a web address.
std::optional<std::string> legal_page_url(std::string_view section, std::size_t language);

// The site's data page: as legal_page_url with "datos.html?lang=". The
// section carries the device's data token, a secret: none unless the
// stored address passes the URL policy, so it never travels in the clear.
std::optional<std::string> data_page_url(std::string_view section, std::size_t language);

// The web form of an app link ("tolvenar://…"): the base up to its "#",
// a "/" unless it ends in one, "#", then the rest of the link. Any other
// text, or a base that is not http(s), gives the text unchanged.
std::string web_link_for_app_link(std::string_view text);

}  // namespace tolvenar::util
