# The product's version and identifier, from the one place that fixes them:
#   version       e.g. 1.0.2+4
#   version_quad  the same as four numbers for a file's version resource, 1.0.2.4
#   identifier    the application identifier
#   product_config  the file they come from
# Included by the installer's build and by make-installer.cmake.
set(product_config "${CMAKE_CURRENT_LIST_DIR}/../src/host/product_config.h")
file(STRINGS "${product_config}" version_line REGEX "\\.version = \"")
if(NOT version_line MATCHES "\"(([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+))\"")
  message(FATAL_ERROR "No version like 1.2.3+4 in ${product_config}")
endif()
set(version "${CMAKE_MATCH_1}")
set(version_quad "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}.${CMAKE_MATCH_5}")
file(STRINGS "${product_config}" identifier_line REGEX "\\.identifier = \"")
if(NOT identifier_line MATCHES "\"([A-Za-z0-9.-]+)\"")
  message(FATAL_ERROR "No identifier in ${product_config}")
endif()
set(identifier "${CMAKE_MATCH_1}")
