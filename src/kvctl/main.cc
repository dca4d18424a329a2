#include "kvctl/reserved.h"

int main() { return kv::kvctl::RunCertCreate(stdout, stderr); }
