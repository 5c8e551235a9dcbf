# Every folder of the map (docs/README.md) is a module: an object library
# named after its path (mail/ is zaravu_mail, chat/ui/ is zaravu_chat_ui)
# whose objects go into one of the three libraries, zaravu_logic, zaravu_ui
# or zaravu_design. A module compiles with an include path that holds its own
# folder's headers and those of the modules it links (target_link_libraries
# between modules, in each folder's CMakeLists.txt), each staged as links in
# the build tree, so that an include of a folder the map does not allow it
# fails to build. The libraries keep the whole source tree on their include
# path for the programs, tests and benchmarks that link them.

set(zaravu_module_stage ${PROJECT_BINARY_DIR}/map)

# zaravu_module(<target> INTO <library>): the module of the calling folder.
function(zaravu_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INTO" "")
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" expected "zaravu_${folder}")
  if(NOT target STREQUAL expected)
    message(FATAL_ERROR "The module of ${folder}/ is called ${expected}, not ${target}")
  endif()
  add_library(${target} OBJECT)
  # The folder's own headers only: a subfolder is a module of its own.
  set(stage ${zaravu_module_stage}/${target})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${stage}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${stage})
  # moc's output includes each header by the name the module's sources use,
  # found on the stage, rather than by a path from the build folder to the
  # sources, which would put where one lies from the other into the program.
  set_property(TARGET ${target} APPEND PROPERTY AUTOMOC_MOC_OPTIONS -p ${folder})
  target_link_libraries(${target} PRIVATE zaravu_strict_text)
  if(arg_INTO STREQUAL "zaravu_logic")
    target_link_libraries(${target} PUBLIC zaravu_options Qt6::Core Qt6::Gui Qt6::Network)
  elseif(arg_INTO STREQUAL "zaravu_ui" OR arg_INTO STREQUAL "zaravu_design")
    target_link_libraries(${target} PUBLIC zaravu_options Qt6::Core Qt6::Gui Qt6::Network
                          Qt6::Widgets Qt6::DBus)
  else()
    message(FATAL_ERROR "A module goes into zaravu_logic, zaravu_ui or zaravu_design")
  endif()
  # Linked directly, the objects go into the library; privately, so that
  # what links the library sees the source tree rather than the stages.
  target_link_libraries(${arg_INTO} PRIVATE ${target})
endfunction()

# A source given to one of the three libraries itself would escape the
# module's include rules: refuse it, naming the module it belongs to.
function(zaravu_check_modules)
  foreach(library IN ITEMS zaravu_logic zaravu_ui zaravu_design)
    get_target_property(sources ${library} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|h)$" AND NOT source MATCHES "^${PROJECT_BINARY_DIR}/")
        message(FATAL_ERROR
          "${source} is added to ${library} directly; add it to its folder's module "
          "(zaravu_module in that folder's CMakeLists.txt)")
      endif()
    endforeach()
  endforeach()
endfunction()
