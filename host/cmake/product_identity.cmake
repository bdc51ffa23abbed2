# The product's name, version and identifier as the Windows files carry them
# (the executables' version resource, the installer), read from the one place
# that fixes them, src/host/product_config.h:
#   NOMLARK_PRODUCT_NAME   Nomlark
#   NOMLARK_VERSION        1.0.2+4
#   NOMLARK_VERSION_QUAD   1.0.2.4, the four numbers of a Windows file version
#   NOMLARK_IDENTIFIER     com.zentiq.nomlark.desktop
#   NOMLARK_COMPANY        the maker, as the identifier names it
set(product_config "${CMAKE_CURRENT_LIST_DIR}/../src/host/product_config.h")
file(STRINGS "${product_config}" product_lines REGEX "\\.(product_name|version|identifier) = \"")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${product_config}")

if(NOT product_lines MATCHES "\\.product_name = \"([^\"]+)\"")
  message(FATAL_ERROR "No product name in ${product_config}")
endif()
set(NOMLARK_PRODUCT_NAME "${CMAKE_MATCH_1}")
if(NOT product_lines MATCHES "\\.version = \"(([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+))\"")
  message(FATAL_ERROR "No version like 1.2.3+4 in ${product_config}")
endif()
set(NOMLARK_VERSION "${CMAKE_MATCH_1}")
set(NOMLARK_VERSION_QUAD "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}.${CMAKE_MATCH_5}")
if(NOT product_lines MATCHES "\\.identifier = \"([A-Za-z0-9.-]+)\"")
  message(FATAL_ERROR "No identifier in ${product_config}")
endif()
set(NOMLARK_IDENTIFIER "${CMAKE_MATCH_1}")
set(NOMLARK_COMPANY "Zentiq")
