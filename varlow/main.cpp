#include "varlow/varlow.h"

int main(int argc, char** argv) { return varlow::Run(argc, argv); }
