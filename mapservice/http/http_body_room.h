// An answer's body as it is read into a string: room for the caller's own
// header in front of it, and memory taken from the budget (when there is
// one) before the string grows, so that appends within the room never
// allocate behind the budget's back.
#pragma once

#include <cstdint>
#include <string>

#include "mapservice/http/http_body_budget.h"

class HttpBodyRoom {
 public:
  // text is emptied; front bytes (zeros) come before the body once room is made.
  HttpBodyRoom(std::string* text, size_t front, HttpBodyBudget* budget);

  // Room for n more body bytes. exact: just that much (a length the answer
  // announced); else at least double the room (a body whose end is not
  // known). False when the budget refuses or memory runs out.
  bool Ensure(uint64_t n, bool exact);
  // Body bytes held so far (the front not counted).
  uint64_t Length() const { return text_->size() > front_ ? text_->size() - front_ : 0; }
  // Frees the string and gives its memory back to the budget. What is still
  // taken when the room goes stays with the budget's holder, as the string does.
  void Free();

 private:
  std::string* text_;
  size_t front_;
  HttpBodyBudget* budget_;
  uint64_t taken_ = 0;  // bytes taken from the budget for text_'s room
};
