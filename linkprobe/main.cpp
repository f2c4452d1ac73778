#include "linkprobe/probe.h"

int main(int argc, char** argv) { return linkprobe::Run(argc, argv); }
