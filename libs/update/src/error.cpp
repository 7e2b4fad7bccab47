/*
 * Renders an UpdateError as text: each kind adds its prefix to the message, except BadSignature,
 * whose fixed text leaves the message out.
 */
#include "ostrel/update/error.hpp"

namespace ostrel::update {

std::string UpdateError::to_string() const {
  switch (kind_) {
    case Kind::Version: return "version: " + message_;
    case Kind::BadSignature: return "manifest signature verification failed";
    case Kind::Encode: return "encode: " + message_;
    case Kind::Decode: return "decode: " + message_;
    case Kind::Sign: return "sign: " + message_;
  }
  return message_;
}

}  // namespace ostrel::update
