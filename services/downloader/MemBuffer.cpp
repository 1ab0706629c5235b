#include "services/downloader/MemBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Velmar {
namespace Downloader {

namespace {
// The longest text that a terminated ReadString returns.
constexpr unsigned kMaxTerminatedString = 32768;
} // namespace

MemBuffer::MemBuffer(unsigned size)
{
    if (size > 0)
        Create(size);
}

MemBuffer::MemBuffer(unsigned char* bytes, unsigned size, bool owner)
{
    if (bytes && size) {
        mData = bytes;
        mSize = size;
        mCapacity = size;
        mOwner = owner;
    }
}

MemBuffer::MemBuffer(const MemBuffer&) {}

MemBuffer& MemBuffer::operator=(const MemBuffer&)
{
    return *this;
}

MemBuffer::~MemBuffer()
{
    releaseBytes();
}

void MemBuffer::releaseBytes()
{
    if (mOwner)
        std::free(mData);
    mData = nullptr;
    mSize = 0;
    mCapacity = 0;
    mCursor = 0;
    mOwner = false;
}

void MemBuffer::Destroy()
{
    releaseBytes();
}

bool MemBuffer::Create(unsigned size)
{
    if (mOwner && mData && mSize == size) {
        mCursor = 0;
        return true;
    }
    releaseBytes();
    if (size == 0)
        return true;
    auto* block = static_cast<unsigned char*>(std::malloc(size));
    if (!block)
        return false;
    mData = block;
    mSize = size;
    mCapacity = size;
    mOwner = true;
    return true;
}

void MemBuffer::DeepCopy(const unsigned char* bytes, unsigned size)
{
    releaseBytes();
    if (Create(size) && bytes && size)
        std::memcpy(mData, bytes, size);
}

void MemBuffer::Assign(unsigned char* bytes, unsigned size, bool owner)
{
    releaseBytes();
    if (bytes && size) {
        mData = bytes;
        mSize = size;
        mCapacity = size;
        mOwner = owner;
    }
}

void MemBuffer::AssignOwned(unsigned char* bytes, unsigned size, unsigned capacity)
{
    releaseBytes();
    if (bytes && size && capacity >= size) {
        mData = bytes;
        mSize = size;
        mCapacity = capacity;
        mOwner = true;
    } else {
        std::free(bytes);
    }
}

void MemBuffer::Assign(MemBuffer& other)
{
    if (&other == this)
        return;
    releaseBytes();
    if (other.mData && other.mSize) {
        mData = other.mData;
        mSize = other.mSize;
        mCapacity = other.mCapacity;
        mOwner = other.mOwner;
    }
    other.mData = nullptr;
    other.mSize = 0;
    other.mCapacity = 0;
    other.mCursor = 0;
    other.mOwner = false;
}

unsigned char* MemBuffer::Release()
{
    unsigned char* bytes = mData;
    mData = nullptr;
    mSize = 0;
    mCapacity = 0;
    mCursor = 0;
    mOwner = false;
    return bytes;
}

bool MemBuffer::Resize(unsigned size)
{
    if (size == mSize)
        return true;
    if (size == 0) {
        releaseBytes();
        return true;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size));
    if (!block)
        return false; // the old bytes stay as they were
    const unsigned unread = Remaining();
    if (unread)
        std::memcpy(block, mData + mCursor, unread < size ? unread : size);
    releaseBytes();
    mData = block;
    mSize = size;
    mCapacity = size;
    mOwner = true;
    return true;
}

bool MemBuffer::SetAt(unsigned position, unsigned char value)
{
    if (!mData || position >= mSize)
        return false;
    mData[position] = value;
    return true;
}

bool MemBuffer::Read(void* target, unsigned count)
{
    if (count == 0)
        return true;
    if (Remaining() < count)
        return false;
    std::memcpy(target, mData + mCursor, count);
    mCursor += count;
    return true;
}

quint64 MemBuffer::readNumber(unsigned width)
{
    if (Remaining() < width)
        return 0;
    const unsigned char* p = mData + mCursor;
    quint64 value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned index = mByteOrder == LittleEndian ? width - 1 - i : i;
        value = (value << 8) | p[index];
    }
    mCursor += width;
    return value;
}

unsigned char MemBuffer::getUChar()
{
    return static_cast<unsigned char>(readNumber(1));
}

unsigned short MemBuffer::getUShort()
{
    return static_cast<unsigned short>(readNumber(2));
}

unsigned long MemBuffer::getULong()
{
    return static_cast<unsigned long>(readNumber(4));
}

qint64 MemBuffer::getInt64()
{
    return static_cast<qint64>(readNumber(8));
}

QString MemBuffer::ReadString(int length, int codePage)
{
    const unsigned remaining = Remaining();
    unsigned count = 0;
    unsigned consumed = 0;
    if (length < 0) {
        const unsigned limit = remaining < kMaxTerminatedString + 1 ? remaining : kMaxTerminatedString + 1;
        const void* nul = limit ? std::memchr(mData + mCursor, 0, limit) : nullptr;
        if (!nul)
            return QString();
        count = static_cast<unsigned>(static_cast<const unsigned char*>(nul) - (mData + mCursor));
        consumed = count + 1;
    } else {
        if (length == 0 || remaining < static_cast<unsigned>(length))
            return QString();
        count = static_cast<unsigned>(length);
        consumed = count;
    }
    const char* start = reinterpret_cast<const char*>(mData + mCursor);
    // The local 8-bit code page of this platform is UTF-8, so both kinds decode alike.
    Q_UNUSED(codePage);
    const QString text = QString::fromUtf8(start, static_cast<int>(count));
    mCursor += consumed;
    return text;
}

bool MemBuffer::Seek(int offset, unsigned mode)
{
    if (!mData || mSize == 0)
        return false;
    qint64 target = 0;
    switch (mode) {
    case 0: target = offset; break;
    case 1: target = static_cast<qint64>(mCursor) + offset; break;
    case 2: target = static_cast<qint64>(mSize) + offset; break;
    default: return false;
    }
    if (target < 0 || target > static_cast<qint64>(mSize))
        return false;
    mCursor = static_cast<unsigned>(target);
    return true;
}

bool MemBuffer::Rewind()
{
    mCursor = 0;
    return mData != nullptr;
}

bool MemBuffer::Eof() const
{
    return !mData || mCursor >= mSize;
}

unsigned MemBuffer::Remaining() const
{
    return mData ? mSize - mCursor : 0;
}

bool MemBuffer::IsEmpty() const
{
    return !mData || mSize == 0;
}

unsigned char* MemBuffer::GetReadPtr() const
{
    return (mData && mCursor < mSize) ? mData + mCursor : nullptr;
}

} // namespace Downloader
} // namespace Velmar
