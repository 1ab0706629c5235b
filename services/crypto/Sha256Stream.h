#pragma once
// SHA-256 of a stream of bytes, fed in pieces, computed by libcrypto (which uses the processor's
// SHA instructions where it has them: several times QCryptographicHash's speed on the large
// files a package holds).

#include <QByteArray>
#include <QIODevice>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace Velmar {
namespace Services {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void addData(const void* data, std::size_t length);
    // Adds what `device` yields until its end; false when a read fails.
    bool addData(QIODevice& device);
    // The 32 bytes of the digest of everything added; the stream is done with then.
    QByteArray result();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> mContext;
    bool mFailed = false;
};

} // namespace Services
} // namespace Velmar
