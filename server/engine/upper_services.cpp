/*
 * Gives callers one shared services object on which nothing runs.
 */
#include "server/engine/upper_services.h"

DsUpperServices& NoUpperServices() {
  static DsUpperServices none;
  return none;
}
