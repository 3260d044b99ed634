import type { ReactNode } from "react";
import { triggerProps, usePopupMenu } from "./popupMenu";

export type MenuButtonProps = {
  label: string;
  title?: string;
  trigger: ReactNode;
  triggerClass: string;
  rootClass: string;
  menuClass: string;
  menuLabel?: string;
  // The entries; each closes the menu through `close` when chosen.
  children: (close: () => void) => ReactNode;
};

// A trigger button with its popup menu.
export function MenuButton({ label, title, trigger, triggerClass, rootClass, menuClass, menuLabel, children }: MenuButtonProps) {
  const menu = usePopupMenu();
  return (
    <div className={rootClass} ref={menu.rootRef}>
      <button type="button" className={triggerClass} aria-label={label} title={title} {...triggerProps(menu.open)} onClick={menu.toggle}>
        {trigger}
      </button>
      {menu.open && (
        <div className={menuClass} role="menu" aria-label={menuLabel}>
          {children(menu.close)}
        </div>
      )}
    </div>
  );
}
