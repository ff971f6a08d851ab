#include "passenger_list/passenger_list_window.h"
namespace passenger_list {
PassengerListWindow::PassengerListWindow(QWidget* parent) : shell::Form(parent) {}
PassengerListWindow::~PassengerListWindow() = default;
} // namespace passenger_list
