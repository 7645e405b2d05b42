#include "app/entry.h"
#include "platform/process_end.h"

int main(int argc, char** argv) { vlk::platform::end_process(vlk::app::run(argc, argv)); }
