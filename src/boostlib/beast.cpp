// Beast's compiled part (HTTP parsing, websocket framing and masking, its error categories), built once: every unit
// that includes Beast is compiled with BOOST_BEAST_SEPARATE_COMPILATION and reads only these functions' declarations.
#include <boost/beast/src.hpp>
