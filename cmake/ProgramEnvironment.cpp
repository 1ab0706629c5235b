// Where the product's libraries are shared (the sanitizer tree), their static initialisers run
// before any of the program's own, and some of them already ask the stand-in layer for known
// folders. A program that must set its environment before that (every test program: its own
// machine root) defines velmarProgramEnvironment. This library, which the stand-in layer links, is
// initialised before every library of the product and calls it; in other programs it does nothing.
extern "C" void velmarProgramEnvironment() __attribute__((weak));

namespace {

__attribute__((constructor)) void applyProgramEnvironment()
{
    if (velmarProgramEnvironment)
        velmarProgramEnvironment();
}

} // namespace
