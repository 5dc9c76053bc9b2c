/** Joins the class names that are set. */
export const classNames = (...names: (string | undefined | null | false)[]) => names.filter(Boolean).join(" ");
