// A shared library with nothing in it, for kvctl_test (src/kvctl/app_test.cc).
