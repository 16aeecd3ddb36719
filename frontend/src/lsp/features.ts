// What an editor gets from its language server: each feature is an extension of its own over the
// attached document. The order counts where features hook each dispatch: the attachment sends the
// change first, then highlights drop and completion asks.
import type { Extension } from "@codemirror/state";

import type { Attachment } from "./attachment";
import { completion } from "./completion";
import { diagnostics } from "./diagnostics";
import { formatting } from "./formatting";
import { highlights } from "./highlights";
import { hover } from "./hover";
import { locations } from "./locations";
import { renameSymbol } from "./rename";
import { signatureHelp } from "./signature";

export function languageFeatures(att: Attachment): Extension {
  return [diagnostics(att), highlights(att), locations(att), hover(att), signatureHelp(att), completion(att), renameSymbol(att), formatting(att)];
}
