// A small C++ program whose symbols cover what a Windows compiler decorates: built for the MSVC
// targets by the tests of the name undecorator and of the symbol readers, never linked into the tree.

#ifndef _WIN32
// Built for this host, the calling conventions are the platform's one.
#define __cdecl
#define __stdcall
#define __fastcall
#endif

namespace Sample {

struct Base {
    virtual ~Base();
    virtual int area() const;
    static int count;
};

struct Shape : Base {
    Shape();
    explicit Shape(int side);
    ~Shape() override;
    int area() const override;
    Shape& operator=(const Shape& other);
    bool operator==(const Shape& other) const;
    int operator[](int index) const;
    int operator()(int a, int b);
    operator bool() const;
    Shape& operator<<(int shift);
    void* operator new(decltype(sizeof 0) size);
    void operator delete(void* block);
    void refQualified() &;
    void rvalueQualified() &&;
    void volatileMember() volatile;
    static int staticMember(const char* text);

    int side;

protected:
    virtual void grow(int by);

private:
    int hidden(long long value, unsigned short small);
};

template <typename T, int N>
struct Box {
    T items[N];
    T get(int index) const;
};

template <typename T>
T maximum(T a, T b);

namespace {
int anonymousHelper(int x) { return x + 1; }
}

int Base::count = 0;
Base::~Base() {}
int Base::area() const { return 0; }
Shape::Shape() : side(0) {}
Shape::Shape(int s) : side(s) {}
Shape::~Shape() {}
int Shape::area() const { return side * side; }
Shape& Shape::operator=(const Shape& other) { side = other.side; return *this; }
bool Shape::operator==(const Shape& other) const { return side == other.side; }
int Shape::operator[](int index) const { return side + index; }
int Shape::operator()(int a, int b) { return a + b + side; }
Shape::operator bool() const { return side != 0; }
Shape& Shape::operator<<(int shift) { side <<= shift; return *this; }
void* Shape::operator new(decltype(sizeof 0) size) { return ::operator new(size); }
void Shape::operator delete(void* block) { ::operator delete(block); }
void Shape::refQualified() & {}
void Shape::rvalueQualified() && {}
void Shape::volatileMember() volatile {}
int Shape::staticMember(const char* text) { return text ? text[0] : 0; }
void Shape::grow(int by) { side += by; }
int Shape::hidden(long long value, unsigned short small) { return int(value) + small; }

template <typename T, int N>
T Box<T, N>::get(int index) const { return items[index]; }

template <typename T>
T maximum(T a, T b) { return a < b ? b : a; }

template struct Box<int, 4>;
template struct Box<Shape*, 2>;
template double maximum<double>(double, double);
template Shape maximum<Shape>(Shape, Shape);

int (*pickFunction(int which))(int) { return which ? anonymousHelper : nullptr; }
int Shape::*sideMember() { return &Shape::side; }
int (Shape::*areaMember())() const { return &Shape::area; }
void takesArray(int (&values)[3], const char* const* names, volatile double* slot) { (void)values; (void)names; (void)slot; }
void __cdecl cdeclFunction(int) {}
void __stdcall stdcallFunction(int) {}
void __fastcall fastcallFunction(int) {}
void sameTypes(Shape* a, Shape* b, const Shape& c, Box<int, 4>* d, Box<int, 4>* e) { (void)a; (void)b; (void)c; (void)d; (void)e; }

} // namespace Sample

const char* greeting() { return "hello, symbols"; }
int sampleGlobal = 7;
extern "C" int plainCFunction(int value) { return value + sampleGlobal; }
