#pragma once

// Defines ARDENMERE_ADDRESS_SANITIZER in a build under AddressSanitizer, with
// either compiler's way of saying so: such a build gives every node its own
// allocation and frees everything it made, for its checks to see.
#if defined(__SANITIZE_ADDRESS__)
#define ARDENMERE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARDENMERE_ADDRESS_SANITIZER 1
#endif
#endif
