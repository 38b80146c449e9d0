# The demo music: KAP.IBK from the bank table and demo.mid from the score, by our own writers.
set(kap_ibk ${DEMO_DIR}/KAP.IBK)
set(demo_mid ${DEMO_DIR}/demo.mid)
add_custom_command(
  OUTPUT ${kap_ibk}
  COMMAND mkibk ${CMAKE_CURRENT_SOURCE_DIR}/bank/kap.txt ${kap_ibk}
  DEPENDS mkibk ${CMAKE_CURRENT_SOURCE_DIR}/bank/kap.txt
  COMMENT "Writing KAP.IBK")
add_custom_command(
  OUTPUT ${demo_mid}
  COMMAND mkmidi ${CMAKE_CURRENT_SOURCE_DIR}/music/minuet.txt ${demo_mid}
  DEPENDS mkmidi ${CMAKE_CURRENT_SOURCE_DIR}/music/minuet.txt
  COMMENT "Writing demo.mid")
set_property(GLOBAL APPEND PROPERTY DEMO_FILES ${kap_ibk} ${demo_mid})
