// A shared library with nothing in it (see app_test.cc).
