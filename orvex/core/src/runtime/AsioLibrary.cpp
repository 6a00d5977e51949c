// Boost.Asio's compiled parts, built once here for orvex_core and everything that links it
// (BOOST_ASIO_SEPARATE_COMPILATION), instead of in every source that includes Asio.
#include <boost/asio/impl/src.hpp>
