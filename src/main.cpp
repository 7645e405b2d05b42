#include "app/entry.h"

int main(int argc, char** argv) { return vlk::app::run(argc, argv); }
