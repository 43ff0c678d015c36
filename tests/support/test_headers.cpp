// The unit that builds the tests' precompiled headers (CMakeLists.txt).
