// Asio's compiled part, built once for the whole program: every unit that includes Asio is compiled with
// BOOST_ASIO_SEPARATE_COMPILATION (a definition of the `boost` library in CMakeLists.txt) and so reads only the
// declarations of its non-template functions, whose bodies are here, with those of its TLS streams (the context,
// the engine, host name verification).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
