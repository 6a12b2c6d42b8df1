#include "communities/editor/community_draft.h"

#include "secret/secure_bytes.h"

namespace tolvenar::communities {

void wipe_text(std::string& text) {
    // The whole buffer: what an edit left past the end counts too.
    secure_zero(text.data(), text.capacity());
    text.clear();
}

WipedText::WipedText(std::string value) : text(std::move(value)) {}

WipedText::~WipedText() { wipe_text(text); }

WipedText::WipedText(WipedText&& other) noexcept : text(std::move(other.text)) { wipe_text(other.text); }

WipedText& WipedText::operator=(WipedText&& other) noexcept {
    if (this != &other) {
        wipe_text(text);
        text = std::move(other.text);
        wipe_text(other.text);
    }
    return *this;
}

}  // namespace tolvenar::communities
