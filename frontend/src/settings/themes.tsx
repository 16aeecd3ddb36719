// The Themes page's place in the window, with its heading, until the themes feature registers its
// own page under the same id.
import { PageHeader } from "./controls";

export function ThemesPage() {
  return (
    <div className="st-page">
      <PageHeader title="Themes" description="Theme, background image, and customization." />
    </div>
  );
}
