# The tour's picture in docs/ is current: the graph, and where Graphviz is
# installed, its drawing.
# -DRUNNER -DEXAMPLES -DDOCS [-DDOT]
include(${CMAKE_CURRENT_LIST_DIR}/tour-picture.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/compare-golden.cmake)
set(hint "If the change is intended, build the target tavelnix-regenerate and review the diff.")
tvx_tour_dot(${RUNNER} ${EXAMPLES} graph)
tvx_compare_with_golden("${graph}" ${DOCS}/tour.dot "${hint}")
if(DOT)
  tvx_tour_svg(${DOT} ${DOCS}/tour.dot svg)
  tvx_compare_with_golden("${svg}" ${DOCS}/tour.svg "${hint}")
endif()
