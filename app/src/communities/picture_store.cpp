/*
 * Keeps community pictures as JPEG files named by an id computed from their bytes, and turns them
 * into textures. An import checks the length, computes the id and record count, and writes the
 * file. A lookup goes from the caller's cache to the file, checks the bytes against the id,
 * decodes them within limits and registers a texture. The id joins both paths: a file whose bytes
 * no longer give it counts as missing. The one built-in picture is answered from memory before any
 * path is sought.
 */
#include "communities/picture_store.h"

#include "communities/official_community.h"
#include "communities/store/archive.h"
#include "communities/store/stored_keys.h"
#include "i18n/i18n.h"
#include "pictures/picture_file.h"
#include "platform/data_folder.h"

namespace tolvenar::communities {

using community::MAX_COMMUNITY_PICTURE_BYTES;

std::optional<std::filesystem::path> community_picture_path(const PictureId& id) {
    auto folder = communities::communities_folder();
    if (!folder) return std::nullopt;
    return *folder / (communities::to_hex_lower(id) + ".jpg");
}

std::optional<std::vector<std::uint8_t>> load_community_picture(const PictureId& id) {
    // The official community's picture comes with the program: no file.
    static const PictureId official = community::community_picture_id(OFFICIAL_COMMUNITY_PICTURE);
    if (id == official) return std::vector<std::uint8_t>(OFFICIAL_COMMUNITY_PICTURE.begin(), OFFICIAL_COMMUNITY_PICTURE.end());
    const auto path = community_picture_path(id);
    if (!path) return std::nullopt;
    // One byte over the limit is enough to tell a file too long.
    auto bytes = platform::read_whole_file(*path, MAX_COMMUNITY_PICTURE_BYTES + 1);
    // The length is checked before the id is computed. A caller gets the very bytes the id stands
    // for or nothing, whatever has happened to the file since it was written.
    if (!bytes || bytes->size() > MAX_COMMUNITY_PICTURE_BYTES || community::community_picture_id(*bytes) != id)
        return std::nullopt;
    return bytes.release_value();
}

std::optional<gui::Picture> decode_community_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3 || bytes.size() > MAX_COMMUNITY_PICTURE_BYTES || !pictures::starts_with_jpeg_magic(bytes))
        return std::nullopt;
    // The size comes from the header before any pixel is allocated.
    const pictures::DecodeLimits limits{MAX_PICTURE_SIDE, MAX_PICTURE_SIDE, MAX_PICTURE_DECODE_BYTES};
    auto picture = pictures::decode_picture(bytes, limits);
    if (!picture) return std::nullopt;
    return picture.release_value();
}

Result<void, std::string> write_community_picture(std::span<const std::uint8_t> bytes) {
    const auto path = community_picture_path(community::community_picture_id(bytes));
    if (!path) return fail(std::string(tr("the data folder was not found")));
    // The first picture stored may find no folder yet, so it is made before the write.
    if (auto made = platform::create_private_dir(path->parent_path()); !made) return fail(made.error().text);
    if (auto written = platform::write_file_atomic(*path, bytes); !written) return fail(written.error().text);
    return {};
}

Result<std::optional<ImportedPicture>, std::string> import_community_picture(
    std::optional<std::span<const std::uint8_t>> bytes) {
    // The result has two layers: success with an empty optional means no picture was given, and
    // callers must test both.
    if (!bytes) return std::optional<ImportedPicture>();
    // An empty picture gets the same error text as one that is too long. This is the only length
    // check on the way to the file.
    if (bytes->empty() || bytes->size() > MAX_COMMUNITY_PICTURE_BYTES)
        return fail(tr_message("the community picture is too big"));
    ImportedPicture imported{community::community_picture_id(*bytes), community::picture_chunk_count(bytes->size())};
    // A failed write returns here, so an id is handed out only once its file is stored.
    TRY(write_community_picture(*bytes));
    return std::optional<ImportedPicture>(imported);
}

std::string community_picture_texture_name(const PictureId& id) {
    return "comunidad-" + communities::to_hex_lower(std::span<const std::uint8_t>(id).first(8));
}

// The pointer aims into the map's own entry. Other insertions do not move it, but it dies when
// that entry is erased or the cache is cleared.
const gui::Texture* community_picture_texture(CommunityPictureCache& cache, const PictureId& id) {
    if (auto found = cache.find(id); found != cache.end()) return found->second ? &*found->second : nullptr;
    // The empty entry goes in before anything is tried, so each early return below leaves the mark
    // that stops further reads.
    std::optional<gui::Texture>& entry = cache[id];
    const auto bytes = load_community_picture(id);
    if (!bytes) return nullptr;
    const auto picture = decode_community_picture(*bytes);
    if (!picture) return nullptr;
    entry = gui::Texture::named(community_picture_texture_name(id), *picture);
    return &*entry;
}

}  // namespace tolvenar::communities
