#pragma once
// A byte buffer with a read cursor and typed big- or little-endian reads: the chunks that workers
// receive and the records that content packages parse. Sizes are 32-bit. Owned bytes come from
// std::malloc and are released with std::free, also by whoever takes them with Release().

#include <QString>

namespace Velmar {
namespace Downloader {

class MemBuffer {
public:
    enum ByteOrder { BigEndian = 0, LittleEndian = 1 };
    enum CodePage { LocalCodePage = 0, Utf8CodePage = 65001 };

    explicit MemBuffer(unsigned size = 0);
    MemBuffer(unsigned char* bytes, unsigned size, bool owner);
    ~MemBuffer();

    void Destroy();
    bool Create(unsigned size);
    void DeepCopy(const unsigned char* bytes, unsigned size);
    void Assign(unsigned char* bytes, unsigned size, bool owner);
    void Assign(MemBuffer& other);
    // Takes std::malloc bytes of `capacity` of which the first `size` are used.
    void AssignOwned(unsigned char* bytes, unsigned size, unsigned capacity);
    unsigned char* Release();
    bool Resize(unsigned size);
    bool SetAt(unsigned position, unsigned char value);

    bool Read(void* target, unsigned count);
    unsigned char getUChar();
    unsigned short getUShort();
    unsigned long getULong();
    qint64 getInt64();
    QString ReadString(int length, int codePage);
    bool Seek(int offset, unsigned mode);
    bool Rewind();

    bool Eof() const;
    unsigned Remaining() const;
    bool IsEmpty() const;
    unsigned char* GetReadPtr() const;
    unsigned char* GetBufferPtr() const { return mData; }
    unsigned TotalSize() const { return mSize; }
    // The size of the block behind owned bytes (at least TotalSize()); 0 without owned bytes.
    unsigned Capacity() const { return mOwner ? mCapacity : 0; }
    unsigned Tell() const { return mCursor; }
    bool IsOwner() const { return mOwner; }
    void SetByteOrder(int order) { mByteOrder = order; }
    int GetByteOrder() const { return mByteOrder; }
    bool IsBigEndian() const { return mByteOrder == BigEndian; }
    bool IsLittleEndian() const { return mByteOrder == LittleEndian; }

private:
    MemBuffer(const MemBuffer&);
    MemBuffer& operator=(const MemBuffer&);

    void releaseBytes();
    quint64 readNumber(unsigned width);

    unsigned char* mData = nullptr;
    unsigned mSize = 0;
    unsigned mCapacity = 0;
    unsigned mCursor = 0;
    bool mOwner = false;
    int mByteOrder = BigEndian;
};

} // namespace Downloader
} // namespace Velmar
