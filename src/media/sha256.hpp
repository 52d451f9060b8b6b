#pragma once
// SHA-256 digests as 64 lowercase hexadecimal characters: streamed (a bundle as it is read) or
// of bytes at hand (a cache file's name).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quillet::media {

class Sha256 {
  public:
    Sha256() { reset(); }
    // Starts a new digest.
    void reset();
    void update(const char* data, std::size_t n);
    // The digest of what was added since the last reset; reset before adding more.
    std::string hex();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace quillet::media
