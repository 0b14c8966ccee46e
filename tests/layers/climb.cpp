// Compiled with the include folders of the core layer it must fail: core sits below link.
#include "link/gateway_frame.h"

int main() { return static_cast<int>(tarv::kGatewayFrameSize) - 13; }
