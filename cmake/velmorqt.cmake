# The names that tell a Qt 5 build of the library from a Qt 6 one, so that
# both install side by side into one prefix, as Qt libraries usually do:
#
#                      Qt 5                 Qt 6
#   library            libvelmor.so         libvelmor-qt6.so
#   headers            include/Velmor/      include/VelmorQt6/
#   CMake package      Velmor               VelmorQt6
#   imported target    Velmor::Velmor       VelmorQt6::Velmor
#   pkg-config         velmor               velmor-qt6
#
# Inside this build the library is Velmor::Velmor on both, and the Qt
# targets are the versionless ones (Qt::Core), which Qt 5.15 and Qt 6 both
# define.
if(VELMOR_QT_MAJOR_VERSION STREQUAL "5")
    set(VELMOR_QT Qt5)
    set(VELMOR_QT_MIN_VERSION 5.15)
    set(VELMOR_PACKAGE_NAME Velmor)
    set(VELMOR_LIBRARY_NAME velmor)
elseif(VELMOR_QT_MAJOR_VERSION STREQUAL "6")
    set(VELMOR_QT Qt6)
    set(VELMOR_QT_MIN_VERSION 6.4)
    set(VELMOR_PACKAGE_NAME VelmorQt6)
    set(VELMOR_LIBRARY_NAME velmor-qt6)
else()
    message(FATAL_ERROR "VELMOR_QT_MAJOR_VERSION is 5 or 6, not '${VELMOR_QT_MAJOR_VERSION}'")
endif()
# The pkg-config name is the library's.
set(VELMOR_PC_NAME ${VELMOR_LIBRARY_NAME})
