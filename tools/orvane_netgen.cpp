#include "network_generator.h"
int main() { return 0; }
