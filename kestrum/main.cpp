#include "kestrum/kestrum.h"

int main(int argc, char** argv) { return kestrum::Run(argc, argv); }
