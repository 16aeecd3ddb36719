// Preview tabs: a web page, typically a local dev server, in a frame.
import { registerTabView } from "../workbench/views";
import { PreviewTabViewComponent } from "./PreviewTab";

export { frameable, normalizeAddress, PORT_PRESETS } from "./address";

export function installPreview(): () => void {
  return registerTabView("preview", { View: PreviewTabViewComponent });
}
