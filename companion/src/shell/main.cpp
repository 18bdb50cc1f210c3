#include "shell/run.h"

int main() { return quillet::shell::run(); }
