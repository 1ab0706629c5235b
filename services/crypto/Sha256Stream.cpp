#include "services/crypto/Sha256Stream.h"

#include <openssl/evp.h>

#include <vector>

namespace Velmar {
namespace Services {

void Sha256Stream::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256Stream::Sha256Stream() : mContext(EVP_MD_CTX_new())
{
    mFailed = !mContext || EVP_DigestInit_ex(mContext.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::addData(const void* data, std::size_t length)
{
    if (!mFailed && length > 0)
        mFailed = EVP_DigestUpdate(mContext.get(), data, length) != 1;
}

bool Sha256Stream::addData(QIODevice& device)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = device.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            return false;
        if (got == 0)
            return device.atEnd();
        addData(buffer.data(), static_cast<std::size_t>(got));
    }
}

QByteArray Sha256Stream::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest that could not be computed matches no listed one.
    if (mFailed || EVP_DigestFinal_ex(mContext.get(), digest, &length) != 1 || length != 32) {
        mFailed = true;
        return {};
    }
    mFailed = true; // finished: nothing more may be added
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

} // namespace Services
} // namespace Velmar
