# Helpers shared by every subsystem folder.

set(TAVO_PCH_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap>
    <QDebug> <QDateTime> <QDir> <QFile> <QFileInfo>)

# tavo_add_library(<target> [LINK <libs...>])
# Builds every .cpp/.h of the calling folder into one static library. The
# repository root is the include root, so code includes "store/syncitem.h".
function(tavo_add_library target)
    cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${ex}$")
    endforeach()
    if(NOT sources)
        return()   # a folder whose code has not been written yet
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    # Our own lower libraries join once their folder has code.
    set(links "")
    foreach(lib IN LISTS ARG_LINK)
        if(NOT lib MATCHES "^tavo_" OR TARGET ${lib})
            list(APPEND links ${lib})
        endif()
    endforeach()
    target_link_libraries(${target} PUBLIC ${links})
    target_precompile_headers(${target} PRIVATE ${TAVO_PCH_HEADERS})
    set_property(GLOBAL APPEND PROPERTY TAVO_LIBRARIES ${target})
endfunction()
