/*
 * Gives each decode error a fixed English phrase.
 */
#include "encoding/encoding_error.h"

namespace tolvenar::encoding {

std::string_view decode_error_text(DecodeError error) {
    switch (error) {
        case DecodeError::BadCharacter: return "invalid character";
        case DecodeError::BadLength: return "invalid length";
        case DecodeError::BadPadding: return "invalid padding";
        case DecodeError::WrongSize: return "wrong number of bytes";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "invalid encoding";
}

}  // namespace tolvenar::encoding
