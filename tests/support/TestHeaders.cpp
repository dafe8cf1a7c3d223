// The program that precompiles the headers the test programs share (cmake/TestHeaders.cmake). It has
// no tests of its own; its main is the test main it links.
