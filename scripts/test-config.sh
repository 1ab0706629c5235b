# Sourced by scripts/test.sh and scripts/fuzz.sh: the one test tree, which builds the tests and the
# fuzzers from the same objects (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer's
# coverage hooks). The sanitizer options and the tests' time limits are compiled into the programs
# (cmake/SanitizerDefaults.cpp, velmar_add_test's TIMEOUT), so a program run by hand behaves as in
# the test command.
velmar_test_build="$here/build-asan"

velmar_configure_test_build() {
  # The compiler is named explicitly: a tree first configured with another compiler is
  # reconfigured for clang rather than left without fuzzers.
  CC=clang CXX=clang++ "$here/scripts/build.sh" --configure-only "$velmar_test_build" \
    -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON \
    -DCMAKE_C_COMPILER="$(command -v clang)" -DCMAKE_CXX_COMPILER="$(command -v clang++)"
}
