# find_package(genv) gives the imported target genv::genv: the static library,
# its header, and the Windows libraries it calls (GDI for the window's frames,
# winmm for millisecond timers). Found from the zip's folder:
# cmake -DCMAKE_PREFIX_PATH=path/to/genv-windows ...
get_filename_component(_genv_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET genv::genv)
  add_library(genv::genv STATIC IMPORTED)
  set_target_properties(genv::genv PROPERTIES
    IMPORTED_LOCATION "${_genv_root}/lib/libgenv.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_genv_root}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20
    INTERFACE_LINK_LIBRARIES "gdi32;winmm")
endif()
unset(_genv_root)
