// tray-host-stub: stands in for a desktop's tray on the session bus of a test. It owns
// org.kde.StatusNotifierWatcher, accepts every item that registers and says a host is there, so the
// launcher counts its tray as present. Runs until killed.
#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  std::printf("%s\n", method);
  // Standard output into a pipe or file is buffered in blocks, and this program ends by being
  // killed, which flushes nothing: without this a reader would miss the call.
  std::fflush(stdout);
  // Neither method declares a result, so null answers with an empty reply; a call left unanswered
  // would keep its caller waiting until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Reached for RegisteredStatusNotifierItems: the list stays empty even after items have
  // registered.
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so the lambda below can use it without a capture; a lambda that captures does not
  // convert to the plain function pointer GIO takes.
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GIO calls the first handler once the bus is connected and before it asks for the name, so the
  // object is already registered when "owned" is printed. The last handler runs when another owner
  // has the name, and also when the connection fails.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("owned\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "tray-host-stub: the name could not be owned\n");
        std::exit(1);
      },
      node, nullptr);
  g_main_loop_run(loop);
  return 0;
}
